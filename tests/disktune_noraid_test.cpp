// disktune on a model without RAID support: the data partition /dev/hda3
// is on the one disk hda (profile: disktune_noraid_test.board; the board
// also has an array, which must be left alone).
#include "disktune_scenario.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace scenario;
using Changed = std::map<std::string, std::string>;

class DiskTuneNoRaid : public SysBlockTest {};

TEST_F(DiskTuneNoRaid, OnlyTheDataDiskIsTuned) {
    auto run = RunDiskTune();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ChangesSinceStart(), (Changed{{"/sys/block/hda/queue/read_ahead_kb", "128 -> 1024"}}));
}

TEST_F(DiskTuneNoRaid, DiskThatCannotBeTunedIsReported) {
    ASSERT_EQ(chmod("/sys/block/hda/queue/read_ahead_kb", 0444), 0);
    auto run = RunDiskTune();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Failed to tunning disk: /dev/hda3\n");
    EXPECT_TRUE(ChangesSinceStart().empty());
}

} // namespace
