// The storage of a default board: md0's requests and member files, the
// sfdisk stand-in with its record file, and the free space of /writeable.
#include "board_test.h"
#include "storage_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace {

using boardtest::ReadFile;
using simtest::Md0;
using simtest::Shell;

// The default profile's mirror: 2097152 KiB of info.size times 1024 gives the 2147483648 bytes
// that the 64-bit size request returns.
TEST(Md0, AnswersArrayInfoSizeAndSyncStatusFromTheProfile) {
    Md0 md;
    mdu_array_info_t info{};
    ASSERT_EQ(md.ArrayInfo(&info), 0) << std::strerror(errno);
    EXPECT_EQ(info.level, 1);
    EXPECT_EQ(info.size, 2097152);
    EXPECT_EQ(info.raid_disks, 2);
    uint64_t size = 0;
    ASSERT_EQ(md.Size(&size), 0);
    EXPECT_EQ(size, 2147483648u);
    // The buffer starts as 7s so that the zeros expected afterwards prove the request wrote all
    // three words rather than leaving them alone.
    std::array<uint32_t, 3> sync{7, 7, 7};
    ASSERT_EQ(md.Sync(&sync), 0);
    EXPECT_EQ(sync, (std::array<uint32_t, 3>{0, 0, 0}));
}

// The kernel's own answer to a request, past the fake kernel (which
// wraps the C library's ioctl): ENOTTY for a regular file; under qemu-user
// the emulator's, which refuses requests it does not know with ENOSYS.
int KernelErrno(int fd, unsigned long request, void *arg) {
    // errno is cleared first so that a successful raw call reports 0 instead of a stale value.
    errno = 0;
    return syscall(SYS_ioctl, fd, request, arg) == -1 ? errno : 0;
}

// Only /dev/md0 is answered by the fake; the requests on /dev/hda must fail with whatever errno
// the raw system call gives for the same request and argument.
TEST(Md0, OtherFilesGetTheRealKernelsAnswer) {
    int fd = open("/dev/hda", O_RDONLY);
    ASSERT_GE(fd, 0);
    uint64_t size = 0;
    mdu_array_info_t info{};
    errno = 0;
    EXPECT_EQ(ioctl(fd, BLKGETSIZE64, &size), -1);
    EXPECT_EQ(errno, KernelErrno(fd, BLKGETSIZE64, &size));
    EXPECT_EQ(ioctl(fd, GET_ARRAY_INFO, &info), -1);
    EXPECT_EQ(errno, KernelErrno(fd, GET_ARRAY_INFO, &info));
    // errno now holds the raw call's answer; a nonzero value shows the real kernel refused too, so
    // the equalities above did not merely compare 0 with 0.
    EXPECT_NE(errno, 0);
    close(fd);
}

// Each block opens its own Md0, so every request after a state change goes through a fresh
// descriptor, which closes at the block's end.
TEST(Md0, ChangedStateAppliesAtOnce) {
    boardtest::SetKernelState("md0.sync", "1,50,100");
    boardtest::SetKernelState("md0.level", "5");
    boardtest::SetKernelState("md0.raid_disks", "3");
    {
        Md0 md;
        std::array<uint32_t, 3> sync{};
        ASSERT_EQ(md.Sync(&sync), 0);
        EXPECT_EQ(sync, (std::array<uint32_t, 3>{1, 50, 100}));
        mdu_array_info_t info{};
        ASSERT_EQ(md.ArrayInfo(&info), 0);
        EXPECT_EQ(info.level, 5);
        EXPECT_EQ(info.raid_disks, 3);
    }
    // A kernel without the sync status request.
    boardtest::SetKernelState("md0.sync", "none");
    {
        Md0 md;
        std::array<uint32_t, 3> sync{};
        // A sync state of none makes the request fail with ENOTTY, the answer for a request the
        // kernel does not know.
        EXPECT_EQ(md.Sync(&sync), -1);
        EXPECT_EQ(errno, ENOTTY);
    }
    // An array that is not running.
    boardtest::SetKernelState("md0.active", "no");
    {
        Md0 md;
        mdu_array_info_t info{};
        EXPECT_EQ(md.ArrayInfo(&info), -1);
        EXPECT_EQ(errno, ENODEV);
    }
    // Clearing the four keys returns md0 to the profile, whose level is 1 as in the first test.
    for (const char *key : {"md0.sync", "md0.level", "md0.raid_disks", "md0.active"})
        boardtest::ClearKernelState(key);
    Md0 md;
    mdu_array_info_t info{};
    ASSERT_EQ(md.ArrayInfo(&info), 0);
    EXPECT_EQ(info.level, 1);
}

// The default board has two members, each in_sync, in slots 0 and 1, and nothing else in the md
// directory.
TEST(Md0, MemberFilesAreTheDefaultMirror) {
    struct Case {
        const char *path;
        const char *content;
    } cases[] = {
        {"/sys/block/md0/md/dev-sda3/state", "in_sync\n"},
        {"/sys/block/md0/md/dev-sda3/slot", "0\n"},
        {"/sys/block/md0/md/dev-sdb3/state", "in_sync\n"},
        {"/sys/block/md0/md/dev-sdb3/slot", "1\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(ReadFile(c.path), c.content) << c.path;
    EXPECT_EQ(Shell("ls /sys/block/md0/md").out, "dev-sda3\ndev-sdb3\n");
}

class Sfdisk : public testing::Test {
protected:
    // Starting from an empty record lets each test compare the whole record with its own calls
    // alone.
    void SetUp() override { boardtest::ClearRecordedCommands(); }
    // These are the keys AnswersAndStatusFollowTheStateAtOnce sets; clearing them puts the
    // profile's answers back for later tests.
    void TearDown() override {
        for (const char *key : {"sfdisk.hda.1", "sfdisk.hda.3", "standin.exit./sbin/sfdisk"})
            boardtest::ClearKernelState(key);
    }
};

// Sector counts follow end minus start plus one: 530144 - 63 + 1 = 530082 for hda1 and 976768064 -
// 1333332 + 1 = 975434733 for hda3. A missing partition, an unknown disk, a missing -uS and a
// non-numeric -N each exit 1 with no output.
TEST_F(Sfdisk, PrintsTheOldOneLineFormatAndRecordsEveryCall) {
    struct Case {
        const char *command;
        const char *out;
        int status;
    } cases[] = {
        {"/sbin/sfdisk -l -uS -N1 /dev/hda", "/dev/hda1        63    530144    530082  83  Linux\n", 0},
        {"/sbin/sfdisk -l -uS -N3 /dev/hda", "/dev/hda3   1333332 976768064 975434733  83  Linux\n", 0},
        {"/usr/sbin/sfdisk -uS -N 2 -l /dev/hda", "/dev/hda2    530145   1333331    803187  82  Linux swap\n", 0},
        {"/sbin/sfdisk -l -uS /dev/hda",
         "/dev/hda1        63    530144    530082  83  Linux\n"
         "/dev/hda2    530145   1333331    803187  82  Linux swap\n"
         "/dev/hda3   1333332 976768064 975434733  83  Linux\n",
         0},
        {"/sbin/sfdisk -l -uS -N4 /dev/hda 2>/dev/null", "", 1},
        {"/sbin/sfdisk -l -uS -N1 /dev/sda 2>/dev/null", "", 1},
        {"/sbin/sfdisk -l -N1 /dev/hda 2>/dev/null", "", 1},
        {"/sbin/sfdisk -l -uS -Nx /dev/hda 2>/dev/null", "", 1},
    };
    for (const auto &c : cases) {
        auto result = Shell(c.command);
        EXPECT_EQ(result.out, c.out) << c.command;
        EXPECT_EQ(result.status, c.status) << c.command;
    }
    // Every call is recorded in the order made, failures included; the /usr/sbin/sfdisk call is
    // recorded under /sbin/sfdisk, with its own argument order.
    EXPECT_EQ(boardtest::RecordedCommandLines(), (std::vector<std::string>{
                                                     "/sbin/sfdisk -l -uS -N1 /dev/hda",
                                                     "/sbin/sfdisk -l -uS -N3 /dev/hda",
                                                     "/sbin/sfdisk -uS -N 2 -l /dev/hda",
                                                     "/sbin/sfdisk -l -uS /dev/hda",
                                                     "/sbin/sfdisk -l -uS -N4 /dev/hda",
                                                     "/sbin/sfdisk -l -uS -N1 /dev/sda",
                                                     "/sbin/sfdisk -l -N1 /dev/hda",
                                                     "/sbin/sfdisk -l -uS -Nx /dev/hda",
                                                 }));
}

TEST_F(Sfdisk, RecordKeepsArgumentsWithBlanksTabsAndNewlinesApart) {
    // The shell's printf turns \t and \n into a real tab and newline, and '' passes an empty last
    // argument.
    Shell("/sbin/sfdisk 'two words' \"$(printf 'tab\\there\\nline')\" '' 2>/dev/null");
    auto calls = boardtest::RecordedCommands();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/sbin/sfdisk", "two words", "tab\there\nline", ""}));
    // The record file separates arguments with tabs and writes tabs and newlines inside them as \t
    // and \n, so the empty last argument leaves a trailing tab before the newline.
    EXPECT_EQ(ReadFile("/.boardsim/commands"), "/sbin/sfdisk\ttwo words\ttab\\there\\nline\t\n");
}

TEST_F(Sfdisk, AnswersAndStatusFollowTheStateAtOnce) {
    // A state line is printed as given plus a newline; an empty state prints nothing but still
    // exits 0.
    boardtest::SetKernelState("sfdisk.hda.1", "/dev/hda1 63 273104");
    boardtest::SetKernelState("sfdisk.hda.3", "");
    EXPECT_EQ(Shell("/sbin/sfdisk -l -uS -N1 /dev/hda").out, "/dev/hda1 63 273104\n");
    auto empty = Shell("/sbin/sfdisk -l -uS -N3 /dev/hda");
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.status, 0);
    // The exit key changes only the status; the output is still the state's line.
    boardtest::SetKernelState("standin.exit./sbin/sfdisk", "3");
    auto failing = Shell("/sbin/sfdisk -l -uS -N1 /dev/hda");
    EXPECT_EQ(failing.out, "/dev/hda1 63 273104\n");
    EXPECT_EQ(failing.status, 3);
}

// kFree is 256 MiB. The chdir("/") in each round fixes what the relative path writeable resolves
// against, and //writeable/./sub/.. resolves back to /writeable.
TEST(Statfs, WriteableReportsTheProfilesFreeSpaceThroughEveryCall) {
    ASSERT_EQ(mkdir("/writeable/sub", 0755), 0);
    constexpr unsigned long long kFree = 256ULL << 20;
    for (const char *path : {"/writeable", "/writeable/sub", "//writeable/./sub/..", "writeable"}) {
        ASSERT_EQ(chdir("/"), 0);
        struct statfs fs {};
        ASSERT_EQ(statfs(path, &fs), 0) << path;
        EXPECT_EQ(fs.f_bavail * static_cast<unsigned long long>(fs.f_bsize), kFree) << path;
        // Free and available blocks are equal, so no blocks are held back, and the total exceeds
        // the free count.
        EXPECT_EQ(fs.f_bfree, fs.f_bavail) << path;
        EXPECT_GT(fs.f_blocks, fs.f_bfree) << path;
        struct statfs64 fs64 {};
        ASSERT_EQ(statfs64(path, &fs64), 0) << path;
        EXPECT_EQ(fs64.f_bavail * static_cast<unsigned long long>(fs64.f_bsize), kFree) << path;
        struct statvfs vfs {};
        ASSERT_EQ(statvfs(path, &vfs), 0) << path;
        EXPECT_EQ(vfs.f_bavail * static_cast<unsigned long long>(vfs.f_frsize), kFree) << path;
        struct statvfs64 vfs64 {};
        ASSERT_EQ(statvfs64(path, &vfs64), 0) << path;
        EXPECT_EQ(vfs64.f_bavail * static_cast<unsigned long long>(vfs64.f_frsize), kFree) << path;
    }
    // Paths that do not exist fail as they would.
    struct statfs fs {};
    EXPECT_EQ(statfs("/writeable/missing", &fs), -1);
    EXPECT_EQ(errno, ENOENT);
    rmdir("/writeable/sub");
}

// The first statvfs, made before any key is set, gives the real figures that the last check
// compares against.
TEST(Statfs, OtherPathsAreTheRealFileSystemsUnlessChosen) {
    struct statvfs real {};
    ASSERT_EQ(statvfs("/volume1", &real), 0);
    boardtest::SetKernelState("statfs./volume1", "3");
    struct statvfs chosen {};
    ASSERT_EQ(statvfs("/volume1", &chosen), 0);
    EXPECT_EQ(chosen.f_bavail * chosen.f_frsize, 3u << 20);
    // The nearest chosen path wins.
    boardtest::SetKernelState("statfs./", "1");
    ASSERT_EQ(statvfs("/volume1", &chosen), 0);
    EXPECT_EQ(chosen.f_bavail * chosen.f_frsize, 3u << 20);
    ASSERT_EQ(statvfs("/etc", &chosen), 0);
    EXPECT_EQ(chosen.f_bavail * chosen.f_frsize, 1u << 20);
    boardtest::ClearKernelState("statfs./");
    boardtest::ClearKernelState("statfs./volume1");
    struct statvfs again {};
    ASSERT_EQ(statvfs("/volume1", &again), 0);
    EXPECT_EQ(again.f_blocks, real.f_blocks);
}

} // namespace
