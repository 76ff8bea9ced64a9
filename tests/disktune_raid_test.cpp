// disktune on a RAID model with the two system mirrors md0 and md1, a
// RAID 5 md2 (64 KiB chunks over sda4, sdb4, sdc4) and a RAID 6 md3 (128 KiB
// over sda5..sdd5) (profile: disktune_raid_test.board).
#include "disktune_scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace scenario;
using Changed = std::map<std::string, std::string>;

class DiskTuneRaid : public SysBlockTest {};

// md2 and md3 and their disks as the tuning table has them.
const Changed kMd2 = {
    {"/sys/block/md2/md/stripe_cache_size", "256 -> 1024"},
    {"/sys/block/md2/queue/read_ahead_kb", "128 -> 1024"},
};
const Changed kMd3 = {
    {"/sys/block/md3/md/stripe_cache_size", "256 -> 1024"},
    {"/sys/block/md3/queue/read_ahead_kb", "128 -> 1024"},
};
const Changed kDisks = {
    {"/sys/block/sda/queue/nr_requests", "128 -> 256"}, {"/sys/block/sda/queue/read_ahead_kb", "128 -> 512"},
    {"/sys/block/sdb/queue/nr_requests", "128 -> 256"}, {"/sys/block/sdb/queue/read_ahead_kb", "128 -> 512"},
    {"/sys/block/sdc/queue/nr_requests", "128 -> 256"}, {"/sys/block/sdc/queue/read_ahead_kb", "128 -> 512"},
    {"/sys/block/sdd/queue/nr_requests", "128 -> 256"}, {"/sys/block/sdd/queue/read_ahead_kb", "128 -> 512"},
};

Changed Merge(std::initializer_list<Changed> parts) {
    Changed all;
    for (auto &p : parts) all.insert(p.begin(), p.end());
    return all;
}

TEST_F(DiskTuneRaid, TunesEveryDataArrayAndItsDisksNeverTheSystemArrays) {
    auto run = RunDiskTune();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // md0 and md1 (mirrors over sda1/sdb1 and sda2/sdb2) keep their
    // read-ahead; their disks are tuned for the data arrays on them.
    EXPECT_EQ(ChangesSinceStart(), Merge({kMd2, kMd3, kDisks}));
}

TEST_F(DiskTuneRaid, ArrayWithAReadOnlyFileIsReportedAndTheNextStillTuned) {
    ASSERT_EQ(chmod("/sys/block/md2/md/stripe_cache_size", 0444), 0);
    auto run = RunDiskTune();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Failed to tunning raid device: /dev/md2.\n");
    Changed expected = Merge({kMd2, kMd3, kDisks});
    expected.erase("/sys/block/md2/md/stripe_cache_size");
    EXPECT_EQ(ChangesSinceStart(), expected);
}

TEST_F(DiskTuneRaid, StoppedArrayIsLeftAlone) {
    boardtest::WriteFile("/sys/block/md3/md/array_state", "inactive\n");
    auto run = RunDiskTune();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    Changed expected = Merge({kMd2, kDisks});
    expected.erase("/sys/block/sdd/queue/nr_requests");
    expected.erase("/sys/block/sdd/queue/read_ahead_kb");
    expected["/sys/block/md3/md/array_state"] = "active -> inactive";
    EXPECT_EQ(ChangesSinceStart(), expected);
}

TEST_F(DiskTuneRaid, AnyArgumentShowsTheBannerAndTunesNothing) {
    for (const char *args : {"-h", "--help", "now"}) {
        SCOPED_TRACE(args);
        auto run = RunDiskTune(args);
        EXPECT_EQ(run.status, 1);
        std::string expected = "disktune, firmware 2.3 build 900 (GM)\n";
        if (std::string(args) == "now") expected += "disktune: unexpected argument \"now\"\n";
        EXPECT_EQ(run.out, expected + "Usage: disktune\n");
        EXPECT_TRUE(ChangesSinceStart().empty());
    }
}

} // namespace
