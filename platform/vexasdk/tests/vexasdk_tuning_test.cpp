// The maker's enumeration and tuning functions against the board's
// /sys/block (profile in CMakeLists.txt): md0 and md1 system mirrors, md2
// RAID 5 (64 KiB chunks, 3 disks), md3 RAID 6 (128 KiB, 4 disks; its disk
// sdd starts at read-ahead 256 and 512 requests), md6 and md10 mirrors, md5
// and md7 stopped, and sdx, a disk of its own with one partition.
#include "vexasdk.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using boardtest::ReadFile;
using testing::ElementsAre;
using testing::HasSubstr;

using Tree = std::map<std::string, std::string>;

// Every file under /sys/block with its content.
Tree SysBlock() {
    Tree tree;
    // Only regular files are kept, keyed by their full path; directories leave no entry.
    for (auto &entry : std::filesystem::recursive_directory_iterator("/sys/block"))
        if (entry.is_regular_file()) tree[entry.path()] = ReadFile(entry.path());
    return tree;
}

// The files that differ between two trees: path -> "before -> after".
std::map<std::string, std::string> Changes(const Tree &before, const Tree &after) {
    std::map<std::string, std::string> changes;
    for (auto &[path, text] : after) {
        auto it = before.find(path);
        std::string old = it == before.end() ? "(none)" : it->second;
        // Only the first line of each side is shown, so "128\n" becoming "1024\n" reads "128 ->
        // 1024". Paths present only in before are not reported.
        if (old != text) changes[path] = old.substr(0, old.find('\n')) + " -> " + text.substr(0, text.find('\n'));
    }
    return changes;
}

class Tuning : public testing::Test {
protected:
    // The snapshot is taken once, before the suite's first test, and every TearDown restores the
    // tree from it.
    static void SetUpTestSuite() { initial_ = new Tree(SysBlock()); }
    static void TearDownTestSuite() { delete initial_; }
    void SetUp() override { boardtest::SyslogClear(); }
    // Every file back to the board's first state and writable again.
    void TearDown() override {
        for (auto &[path, text] : *initial_) {
            // Write permission is restored first so the restore can write a file a test made
            // read-only with 0444. Files a test creates are not removed.
            chmod(path.c_str(), 0644);
            boardtest::WriteFile(path, text);
        }
    }
    static const Tree &Initial() { return *initial_; }

private:
    static Tree *initial_;
};
Tree *Tuning::initial_ = nullptr;

std::vector<std::string> ListItems(const SzList *psl) {
    std::vector<std::string> items;
    // Each item is copied into a std::string, so the vector stays valid after the list is freed.
    for (int i = 0; i < psl->nItem; ++i) items.emplace_back(SzVLIBSzListGet(psl, i));
    return items;
}

TEST_F(Tuning, EnumListsRunningArraysInNumericOrderAfterTheCallersItems) {
    SzList *psl = PslVLIBSzListAlloc(512);
    ASSERT_NE(psl, nullptr);
    ASSERT_GE(VLIBSzListPush(&psl, "kept"), 0);
    // Six arrays run: md0, md1, md2, md3, md6 and md10. The stopped md5 and md7 are skipped, and
    // the count excludes "kept".
    EXPECT_EQ(RAIDPathEnum(&psl), 6);
    EXPECT_THAT(ListItems(psl),
                ElementsAre("kept", "/dev/md0", "/dev/md1", "/dev/md2", "/dev/md3", "/dev/md6", "/dev/md10"));
    VLIBSzListFree(psl);
}

TEST_F(Tuning, EnumGrowsAFullList) {
    // A list with almost no room left is replaced by a larger block.
    SzList *psl = PslVLIBSzListAlloc(512);
    ASSERT_NE(psl, nullptr);
    const std::string filler(450, 'x');
    // A 450-byte item in a 512-byte block leaves too little room for six paths, so RAIDPathEnum
    // must grow the list.
    ASSERT_GE(VLIBSzListPush(&psl, filler.c_str()), 0);
    EXPECT_EQ(RAIDPathEnum(&psl), 6);
    EXPECT_GT(psl->cbAlloc, 512);
    // The filler plus six paths makes seven items, and md10 sorts last at index 6.
    EXPECT_EQ(psl->nItem, 7);
    EXPECT_STREQ(SzVLIBSzListGet(psl, 6), "/dev/md10");
    VLIBSzListFree(psl);
}

TEST_F(Tuning, EnumRefusesAMissingList) {
    SzList *none = nullptr;
    // Both a null list and a null pointer to the list are refused.
    EXPECT_EQ(RAIDPathEnum(&none), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(RAIDPathEnum(nullptr), -1);
}

TEST_F(Tuning, Raid5ArrayAndItsDisksFileByFile) {
    ASSERT_EQ(VEXARAIDMdTuningPerformance("/dev/md2"), 0);
    // md2 is RAID 5 with 3 disks and 64 KiB chunks. The stripe cache is max(8 x 64 = 512, 1024) =
    // 1024, under the memory cap 8192 / 3 = 2730. The array read-ahead is 2 x 64 x 2 data disks =
    // 256, clamped up to 1024. The disk read-ahead is 2 x 64 = 128, raised to 512, and parity
    // gives 256 requests.
    EXPECT_EQ(Changes(Initial(), SysBlock()), (std::map<std::string, std::string>{
                                                  {"/sys/block/md2/md/stripe_cache_size", "256 -> 1024"},
                                                  {"/sys/block/md2/queue/read_ahead_kb", "128 -> 1024"},
                                                  {"/sys/block/sda/queue/read_ahead_kb", "128 -> 512"},
                                                  {"/sys/block/sda/queue/nr_requests", "128 -> 256"},
                                                  {"/sys/block/sdb/queue/read_ahead_kb", "128 -> 512"},
                                                  {"/sys/block/sdb/queue/nr_requests", "128 -> 256"},
                                                  {"/sys/block/sdc/queue/read_ahead_kb", "128 -> 512"},
                                                  {"/sys/block/sdc/queue/nr_requests", "128 -> 256"},
                                              }));
    // What the kernel reads: the value and a newline.
    EXPECT_EQ(ReadFile("/sys/block/md2/md/stripe_cache_size"), "1024\n");
    // A second run finds everything tuned and writes nothing.
    const Tree tuned = SysBlock();
    // On the second run every attribute already holds its target, so RaiseAttr returns before
    // opening any file for writing.
    EXPECT_EQ(VEXARAIDMdTuningPerformance("/dev/md2"), 0);
    EXPECT_EQ(SysBlock(), tuned);
}

TEST_F(Tuning, ValuesAreRaisedNeverLowered) {
    // md3's disk sdd already queues 512 requests: it keeps them; its
    // read-ahead of 256 rises to the table's 512.
    ASSERT_EQ(VEXARAIDMdTuningPerformance("/dev/md3"), 0);
    // md3 is RAID 6 with 4 disks and 128 KiB chunks. The stripe cache is max(1024, 1024), under
    // the cap 8192 / 4 = 2048. The array read-ahead is 2 x 128 x 2 = 512, clamped up to 1024. The
    // disk read-ahead is 256, raised to 512.
    auto changes = Changes(Initial(), SysBlock());
    // sdd's 512 requests are at least the parity target of 256, so the file is never written.
    EXPECT_EQ(changes.count("/sys/block/sdd/queue/nr_requests"), 0u);
    EXPECT_EQ(changes["/sys/block/sdd/queue/read_ahead_kb"], "256 -> 512");
    EXPECT_EQ(changes["/sys/block/md3/md/stripe_cache_size"], "256 -> 1024");
    EXPECT_EQ(changes["/sys/block/md3/queue/read_ahead_kb"], "128 -> 1024");
    // A mirror sharing the disks after the RAID 6: the deeper queue stays.
    ASSERT_EQ(VEXARAIDMdTuningPerformance("/dev/md1"), 0);
    // md1's mirror target of 128 requests is below the 256 that md3 left on sda, so RaiseAttr
    // leaves it.
    EXPECT_EQ(ReadFile("/sys/block/sda/queue/nr_requests"), "256\n");
}

TEST_F(Tuning, MirrorHasNoStripeCache) {
    ASSERT_EQ(VEXARAIDMdTuningPerformance("/dev/md10"), 0);
    // A mirror has no data disks in the table, so it gets the minimum read-aheads (1024 and 512)
    // and no stripe_cache_size. Its disks' nr_requests already equal the target of 128, so they
    // are not written.
    EXPECT_EQ(Changes(Initial(), SysBlock()), (std::map<std::string, std::string>{
                                                  {"/sys/block/md10/queue/read_ahead_kb", "128 -> 1024"},
                                                  {"/sys/block/sde/queue/read_ahead_kb", "128 -> 512"},
                                                  {"/sys/block/sdf/queue/read_ahead_kb", "128 -> 512"},
                                              }));
}

TEST_F(Tuning, WholeDiskAndArrayMembers) {
    // md6 mirrors the whole disk sdw and the partition sdv1; an array
    // joining it as a member is tuned on its own, not as a disk.
    std::filesystem::create_directory("/sys/block/md6/md/dev-md2");
    // The dev-md2 entry is skipped by the IsMdName check in MemberDisks. It is removed before the
    // comparison so that it does not show up as a change.
    EXPECT_EQ(VEXARAIDMdTuningPerformance("/dev/md6"), 0);
    std::filesystem::remove("/sys/block/md6/md/dev-md2");
    // sdw is found as a directory of /sys/block itself; sdv1 is mapped to its disk sdv.
    EXPECT_EQ(Changes(Initial(), SysBlock()), (std::map<std::string, std::string>{
                                                  {"/sys/block/md6/queue/read_ahead_kb", "128 -> 1024"},
                                                  {"/sys/block/sdv/queue/read_ahead_kb", "128 -> 512"},
                                                  {"/sys/block/sdw/queue/read_ahead_kb", "128 -> 512"},
                                              }));
}

TEST_F(Tuning, PathsThatAreNotPlainArraysTouchNothing) {
    // Each path is refused before any sysfs access. The list covers a missing number, a leading
    // zero, dot segments, a trailing slash or space, a relative path, a doubled slash, a non-md
    // device and a five-digit number.
    for (const char *path : {"/dev/md", "/dev/md02", "/dev/md2/../md3", "/dev/../sys/block/md2", "/dev/md2/",
                             "/dev/md2 ", "dev/md2", "/dev//md2", "md2", "/dev/sda4", "/dev/md99999", ""}) {
        SCOPED_TRACE(path);
        // Clearing the code first proves that this call is the one that recorded
        // ERR_BAD_PARAMETERS.
        VLIBErrSetCode(0);
        EXPECT_EQ(VEXARAIDMdTuningPerformance(path), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(VEXARAIDMdTuningPerformance(nullptr), -1);
    EXPECT_EQ(SysBlock(), Initial());
}

TEST_F(Tuning, MissingOrStoppedArraysFail) {
    // md4 has no directory, so reading array_state fails; md5 reads "inactive" and md7 reads
    // "clear". The syslog lines follow this loop order.
    for (const char *path : {"/dev/md4", "/dev/md5", "/dev/md7"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(VEXARAIDMdTuningPerformance(path), -1);
    }
    EXPECT_EQ(SysBlock(), Initial());
    EXPECT_THAT(boardtest::SyslogMessages(LOG_ERR),
                ElementsAre(HasSubstr("no array md4"), HasSubstr("md5 is not running (inactive)"),
                            HasSubstr("md7 is not running (clear)")));
}

TEST_F(Tuning, ReadOnlyAttributeFailsAndTheRestIsTuned) {
    ASSERT_EQ(chmod("/sys/block/md2/md/stripe_cache_size", 0444), 0);
    // Opening the 0444 file for writing fails, yet Tune goes on with every other setting. The
    // recorded error is this write's, since nothing else fails.
    EXPECT_EQ(VEXARAIDMdTuningPerformance("/dev/md2"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_PERMISSION_DENIED);
    auto changes = Changes(Initial(), SysBlock());
    EXPECT_EQ(changes.count("/sys/block/md2/md/stripe_cache_size"), 0u);
    // These are the other seven of the eight changes the RAID 5 test expects.
    EXPECT_EQ(changes.size(), 7u);
    EXPECT_EQ(changes["/sys/block/sdc/queue/nr_requests"], "128 -> 256");
    EXPECT_THAT(boardtest::SyslogMessages(LOG_ERR),
                ElementsAre(HasSubstr("cannot write 1024 to /sys/block/md2/md/stripe_cache_size: Permission denied")));
}

TEST_F(Tuning, AttributeThatDoesNotKeepTheValueFails) {
    const std::string path = "/sys/block/sdb/queue/read_ahead_kb";
    boardtest::SetKernelState("sysfs.sink." + path, "yes");
    // With the sink set for this path, the write of 512 leaves 128 in the file, as the assertions
    // show, so the read-back mismatch fails the call.
    EXPECT_EQ(VEXARAIDMdTuningPerformance("/dev/md2"), -1);
    boardtest::ClearKernelState("sysfs.sink." + path);
    EXPECT_EQ(VLIBErrGet(), ERR_WRITE_FAILED);
    EXPECT_EQ(ReadFile(path), "128\n");
    // TuneDiskQueue still raises sdb's nr_requests after its read-ahead fails.
    EXPECT_EQ(ReadFile("/sys/block/sdb/queue/nr_requests"), "256\n");
    EXPECT_THAT(boardtest::SyslogMessages(LOG_ERR),
                ElementsAre(HasSubstr(path + " reads back 128 after 512 was written")));
}

TEST_F(Tuning, MemberDiskMissingFromSysfsFails) {
    std::filesystem::rename("/sys/block/sdc", "/sys/block/sdc.away");
    // With sdc's directory moved away, its queue attributes cannot be read and the call fails. The
    // stripe cache and the other disks are still raised.
    EXPECT_EQ(VEXARAIDMdTuningPerformance("/dev/md2"), -1);
    // The directory is moved back before TearDown, which writes every file of the initial tree,
    // sdc's included.
    std::filesystem::rename("/sys/block/sdc.away", "/sys/block/sdc");
    EXPECT_EQ(ReadFile("/sys/block/sdb/queue/nr_requests"), "256\n");
    EXPECT_EQ(ReadFile("/sys/block/md2/md/stripe_cache_size"), "1024\n");
}

TEST_F(Tuning, LoneDiskUnderAPartition) {
    // The lone-disk table raises read-ahead from 128 to 1024. nr_requests already equals the
    // target of 128, so it is not written.
    ASSERT_EQ(VEXADiskTuningPerformance("/dev/sdx1"), 0);
    EXPECT_EQ(Changes(Initial(), SysBlock()), (std::map<std::string, std::string>{
                                                  {"/sys/block/sdx/queue/read_ahead_kb", "128 -> 1024"},
                                              }));
}

TEST_F(Tuning, DiskPathsThatAreNotPlainPartitionsTouchNothing) {
    struct Case {
        const char *path;
        int error;
    } cases[] = {
        {"/dev/sdx", ERR_BAD_PARAMETERS},      // a whole disk
        {"/dev/sdx01", ERR_BAD_PARAMETERS},
        {"/dev/sdx1/..", ERR_BAD_PARAMETERS},
        {"/dev/../sdx1", ERR_BAD_PARAMETERS},
        {"/dev/sd x1", ERR_BAD_PARAMETERS},
        {"/dev/md2", ERR_BAD_PARAMETERS},
        {"/sys/block/sdx/sdx1", ERR_BAD_PARAMETERS},
        {"", ERR_BAD_PARAMETERS},
        {"/dev/sdx2", ERR_NOT_FOUND},          // no such partition
        {"/dev/hda3", ERR_NOT_FOUND},          // no such disk
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(VEXADiskTuningPerformance(c.path), -1);
        // Malformed names give ERR_BAD_PARAMETERS before any stat; well-formed names that are
        // absent from sysfs give ERR_NOT_FOUND.
        EXPECT_EQ(VLIBErrGet(), c.error);
    }
    EXPECT_EQ(VEXADiskTuningPerformance(nullptr), -1);
    EXPECT_EQ(SysBlock(), Initial());
}

// Standard output of FN, through a file.
template <typename Fn>
std::string Stdout(Fn fn) {
    // Flushing before the redirect keeps earlier buffered output out of the capture. Flushing
    // after fn pushes the banner into the file before standard output is restored.
    std::fflush(stdout);
    FILE *capture = std::tmpfile();
    int saved = dup(STDOUT_FILENO);
    // Descriptor 1 now points at the temporary file; saved keeps the old target so it can be put
    // back afterwards.
    dup2(fileno(capture), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The file position sits at the end after writing, so it is rewound before reading the
    // capture.
    std::rewind(capture);
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) out.append(buffer, n);
    std::fclose(capture);
    return out;
}

TEST(Banner, NameVersionArgumentsAndUsage) {
    char name[] = "/usr/vexa/bin/disktune", help[] = "--help", other[] = "-x";
    char *argv[] = {name, help, other, nullptr};
    // The name is argv[0] without its directory. "--help" counts as a help request and prints no
    // line, while "-x" gets an "unexpected argument" line.
    EXPECT_EQ(Stdout([&] { VEXAShowBanner(3, argv); }),
              "disktune, firmware 2.3 build 900 (GM)\n"
              "disktune: unexpected argument \"-x\"\n"
              "Usage: disktune\n");
    // With no arguments at all, the banner falls back to the name "vexa".
    EXPECT_EQ(Stdout([&] { VEXAShowBanner(0, nullptr); }), "vexa, firmware 2.3 build 900 (GM)\nUsage: vexa\n");
}

} // namespace
