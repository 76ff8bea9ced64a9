// The board of the default profile: its files, the fake kernel's answers
// and the system-log sink, seen from inside the board.
#include "board_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using boardtest::ReadFile;

// Each file must match the default profile byte for byte, trailing newlines included;
// ld.so.preload names the fake kernel library under /.boardsim, with $LIB left for the dynamic
// loader to expand.
TEST(DefaultBoard, HasTheFactoryFilesOfTheDefaultProfile) {
    struct Case {
        const char *path;
        const char *content;
    } cases[] = {
        {"/etc.defaults/VERSION",
         "majorversion=\"2\"\nminorversion=\"3\"\nbuildphase=\"GM\"\nbuildnumber=\"900\"\n"},
        {"/etc.defaults/vexainfo.conf", "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\n"},
        {"/etc/vexainfo.conf", "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\n"},
        {"/proc/sys/kernel/vexa_hw_version", "VX-K310\n"},
        {"/proc/sys/kernel/vexa_serial", "B5K1N00123\n"},
        {"/etc/ld.so.preload", "/.boardsim/$LIB/libvexa_fakekernel.so\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(ReadFile(c.path), c.content) << c.path;
}

TEST(DefaultBoard, HasItsDirectoriesAndDeviceFiles) {
    for (const char *dir : {"/etc", "/etc.defaults", "/tmp", "/var", "/var/log", "/var/services", "/usr/vexa",
                            "/volume1", "/writeable", "/initrd", "/sys/block"}) {
        struct stat st;
        ASSERT_EQ(stat(dir, &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    }
    // The flash partitions hold their images (sim_flash_layout_test).
    for (const char *dev : {"/dev/mtd0", "/dev/mtd7", "/dev/md0", "/dev/hda"}) {
        struct stat st;
        ASSERT_EQ(stat(dev, &st), 0) << dev;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << dev;
        // The mtd partitions hold images, so they are non-empty; /dev/md0 and /dev/hda are empty
        // regular files, not device nodes.
        if (std::string(dev).starts_with("/dev/mtd")) {
            EXPECT_GT(st.st_size, 0) << dev;
        } else {
            EXPECT_EQ(st.st_size, 0) << dev;
        }
    }
    // The partitions stop at mtd7, so no mtd8 exists.
    EXPECT_FALSE(boardtest::FileExists("/dev/mtd8"));
    // The host's own kernel files stay readable beside the board's.
    EXPECT_EQ(ReadFile("/proc/sys/kernel/ostype"), "Linux\n");
    // The board's files are the board's: writable like on the appliance.
    boardtest::WriteFile("/etc/written.conf", "x=\"1\"\n");
    EXPECT_EQ(ReadFile("/etc/written.conf"), "x=\"1\"\n");
}

// Returns the uptime the fake kernel reports through sysinfo; a failed call is recorded as a test
// failure, and 0 is returned.
long Uptime() {
    struct sysinfo info {};
    EXPECT_EQ(sysinfo(&info), 0);
    return info.uptime;
}

TEST(FakeKernel, AnswersUptimeAndApplianceCallsFromTheProfile) {
    EXPECT_EQ(Uptime(), 120);
    for (long number : {401L, 405L}) {
        uint32_t word = 0x55;
        errno = 0;
        // Syscall 401 takes a pointer to a word and 405 takes a plain number; under the default
        // profile both fail with errno 38, and 401 leaves the word at 0x55.
        EXPECT_EQ(syscall(number, number == 401 ? reinterpret_cast<long>(&word) : 1L), -1) << number;
        EXPECT_EQ(errno, 38) << number;
        EXPECT_EQ(word, 0x55u);
    }
}

TEST(FakeKernel, PassesOtherSystemCallsThroughWithTheirArguments) {
    // Other syscall numbers must reach the host kernel with their arguments intact: getpid
    // matches, a write through syscall shows up in the pipe, and a bad descriptor still gives -1
    // with EBADF.
    EXPECT_EQ(syscall(SYS_getpid), getpid());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(syscall(SYS_write, fds[1], "abc", 3L), 3);
    char buf[4] = {};
    EXPECT_EQ(read(fds[0], buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    close(fds[0]);
    close(fds[1]);
    errno = 0;
    EXPECT_EQ(syscall(SYS_close, -1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(FakeKernel, ChangedStateAppliesAtOnceToEveryProcess) {
    // State set here must take effect at once in this process and, as the forked child checks
    // below, in the others.
    boardtest::SetKernelState("uptime", "987654321");
    EXPECT_EQ(Uptime(), 987654321);
    // Only sysinfo reports the board's uptime; /proc/uptime is the host's.
    EXPECT_NE(ReadFile("/proc/uptime").rfind("987654321", 0), 0u);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, 0 only when its own sysinfo sees the new uptime;
    // _exit leaves the test framework's exit handlers out of the child.
    if (child == 0) {
        struct sysinfo info {};
        _exit(sysinfo(&info) == 0 && info.uptime == 987654321 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // "ok" makes a call succeed, and syscall.401.word gives the value 401 stores through its
    // pointer, here 1; a null pointer still fails with EFAULT, and "errno 12" makes 405 fail with
    // errno 12.
    boardtest::SetKernelState("syscall.405", "ok");
    boardtest::SetKernelState("syscall.401", "ok");
    boardtest::SetKernelState("syscall.401.word", "1");
    uint32_t word = 0;
    EXPECT_EQ(syscall(401, &word), 0);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(syscall(405, 1L), 0);
    EXPECT_EQ(syscall(401, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    boardtest::SetKernelState("syscall.405", "errno 12");
    EXPECT_EQ(syscall(405, 0L), -1);
    EXPECT_EQ(errno, 12);

    // Cleared keys return to the profile's answers.
    for (const char *key : {"uptime", "syscall.401", "syscall.401.word", "syscall.405"})
        boardtest::ClearKernelState(key);
    // With the keys cleared, the profile's answers return: uptime 120, and syscall 405 failing
    // with errno 38.
    EXPECT_EQ(Uptime(), 120);
    errno = 0;
    EXPECT_EQ(syscall(405, 1L), -1);
    EXPECT_EQ(errno, 38);
}

// Each test starts with /var/source holding "data" and no /var/target; TearDown clears the rename
// plan even when a test stops early, so no plan carries over into later tests.
class RenameFault : public testing::Test {
protected:
    void SetUp() override {
        boardtest::WriteFile("/var/source", "data");
        unlink("/var/target");
    }
    void TearDown() override { boardtest::ClearKernelState("fault.rename"); }
};

TEST_F(RenameFault, FailsRenamesOntoThePlannedPathOnly) {
    // The plan is a target path and an errno: renames whose target resolves to /var/target fail
    // with errno 28.
    boardtest::SetKernelState("fault.rename", "/var/target 28");
    int dir = open("/var", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(chdir("/var/log"), 0);
    // All five renames run while the array is built, with the current directory at /var/log, so
    // ../target and the unfolded path both resolve to /var/target, and renameat and renameat2
    // reach it through the /var descriptor.
    struct Attempt {
        const char *what;
        int rc;
    } attempts[] = {
        {"rename", rename("/var/source", "/var/target")},
        {"relative to cwd", rename("/var/source", "../target")},
        {"unfolded path", rename("/var/source", "/var//log/./../target")},
        {"renameat", renameat(AT_FDCWD, "/var/source", dir, "target")},
        {"renameat2", renameat2(AT_FDCWD, "/var/source", dir, "target", 0)},
    };
    // Goes back to / once the attempts are done, so later paths do not depend on /var/log.
    ASSERT_EQ(chdir("/"), 0);
    for (const auto &a : attempts) EXPECT_EQ(a.rc, -1) << a.what;
    errno = 0;
    EXPECT_EQ(rename("/var/source", "/var/target"), -1);
    EXPECT_EQ(errno, 28);
    // Another process (the shell's mv) meets the same plan.
    EXPECT_NE(system("mv /var/source /var/target 2>/dev/null"), 0);
    EXPECT_EQ(ReadFile("/var/source"), "data");
    EXPECT_FALSE(boardtest::FileExists("/var/target"));

    // Other targets are untouched by the plan.
    EXPECT_EQ(renameat(dir, "source", dir, "other"), 0);
    // Moves the file back, so /var/source exists for the final rename.
    EXPECT_EQ(rename("/var/other", "/var/source"), 0);
    close(dir);

    boardtest::ClearKernelState("fault.rename");
    // With the plan cleared, the same rename succeeds and carries the data.
    EXPECT_EQ(rename("/var/source", "/var/target"), 0);
    EXPECT_EQ(ReadFile("/var/target"), "data");
}

TEST_F(RenameFault, NeverCatchesTheSimulationsOwnStateFile) {
    // A plan naming /.boardsim/state must not stop state changes: the uptime of 77 must still take
    // effect.
    boardtest::SetKernelState("fault.rename", "/.boardsim/state 5");
    boardtest::SetKernelState("uptime", "77");
    EXPECT_EQ(Uptime(), 77);
    boardtest::ClearKernelState("uptime");
}

TEST(SystemLog, RecordsEveryProcessInOrderWithPriorityAndIdent) {
    syslog(LOG_NOTICE, "sent before the clear");
    // The message logged before the clear must not appear among the records counted below.
    boardtest::SyslogClear();

    // Four messages come from two processes, this one and logger; they must come back in the order
    // they were sent, each with its own ident and level.
    openlog("simtest", LOG_PID, LOG_USER);
    syslog(LOG_WARNING, "first %d", 1);
    ASSERT_EQ(system("logger -p user.err -t other 'second: from logger'"), 0);
    // The sink escapes the backslash, tab and newline in this message, and they must come back
    // unchanged in the record.
    syslog(LOG_INFO, "third\\with\ttab\nand newline");
    syslog(LOG_ERR, "ends with a newline\n");
    closelog();

    auto records = boardtest::SyslogRecords();
    ASSERT_EQ(records.size(), 4u);
    struct Expected {
        int priority;
        const char *ident;
        const char *message;
    } expected[] = {
        {LOG_WARNING, "simtest", "first 1"},
        {LOG_ERR, "other", "second: from logger"},
        {LOG_INFO, "simtest", "third\\with\ttab\nand newline"},
        {LOG_ERR, "simtest", "ends with a newline"},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        // priority is compared with the bare level, such as LOG_WARNING, although LOG_USER was
        // sent as the facility, so a record reports only the level.
        EXPECT_EQ(records[i].priority, expected[i].priority) << i;
        EXPECT_EQ(records[i].ident, expected[i].ident) << i;
        EXPECT_EQ(records[i].message, expected[i].message) << i;
    }
    // SyslogMessages(LOG_ERR) picks the two error-level messages, from both processes, in the
    // order they were sent.
    EXPECT_EQ(boardtest::SyslogMessages(LOG_ERR),
              (std::vector<std::string>{"second: from logger", "ends with a newline"}));

    boardtest::SyslogClear();
    EXPECT_TRUE(boardtest::SyslogRecords().empty());
}

} // namespace
