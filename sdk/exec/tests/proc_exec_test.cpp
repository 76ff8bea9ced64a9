// The process runner: exit statuses, the child's clean start, signals.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Runs the script as the argument of "/bin/sh -c", so the result is the script's exit status, 255
// when the shell cannot be started, or -1 when the shell dies by a signal.
int Shell(const char *script) { return VLIBProcExec("/bin/sh", "-c", script, nullptr, nullptr); }

TEST(ProcExec, ReturnsTheExitStatus) {
    EXPECT_EQ(VLIBProcExec("/bin/true", nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VLIBProcExec("/bin/false", nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Shell("exit 3"), 3);
    // An exit status of 255 cannot be told apart from the 255 returned when the program cannot be
    // executed.
    EXPECT_EQ(Shell("exit 255"), 255);
    // Cannot be executed at all.
    EXPECT_EQ(VLIBProcExec("/nonexistent/program", nullptr, nullptr, nullptr, nullptr), 255);
    // A directory cannot be executed: posix_spawn fails with neither EAGAIN nor ENOMEM, so the
    // call returns kExecFailedStatus.
    EXPECT_EQ(VLIBProcExec("/etc", nullptr, nullptr, nullptr, nullptr), 255);
}

TEST(ProcExec, PassesArgumentsUpToTheFirstNull) {
    // $0 is the first argument after the script, $1.. the others.
    EXPECT_EQ(VLIBProcExec("/bin/sh", "-c", "exit $#", "zero", "one"), 1);
    // The null second argument ends the list, so "ignored" never reaches the child and $# is 0.
    EXPECT_EQ(VLIBProcExec("/bin/sh", "-c", "exit $#", nullptr, "ignored"), 0);
    EXPECT_EQ(VLIBProcExec("/bin/sh", "-c", "[ \"$0\" = 'a b' ] && [ \"$1\" = '$HOME;x' ]", "a b", "$HOME;x"), 0);
}

TEST(ProcExec, ChildStartsClean) {
    setenv("VEXA_PROBE", "1", 1);
    ASSERT_EQ(chdir("/tmp"), 0);
    // Holds a named lock file open in this process while the children run, for the "no lock files"
    // case below.
    ASSERT_EQ(VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, 0), 0);
    struct Case {
        const char *what;
        const char *script;
    } cases[] = {
        {"empty environment", "[ -z \"$VEXA_PROBE\" ] && [ -z \"$HOME\" ]"},
        {"working directory /", "[ \"$(/bin/pwd)\" = / ]"},
        {"standard streams on /dev/null",
         "for fd in 0 1 2; do [ \"$(/usr/bin/readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1; done"},
        {"own session", "[ \"$(/usr/bin/cut -d' ' -f6 /proc/$$/stat)\" = $$ ]"},
        {"no lock files", "! /bin/ls -l /proc/$$/fd | /bin/grep -q /tmp/lock/"},
    };
    for (const Case &c : cases) EXPECT_EQ(Shell(c.script), 0) << c.what;
    EXPECT_EQ(VLIBFileUnlock(LOCK_VEXAINFO), 0);
    // The caller's own state is left alone.
    EXPECT_STREQ(getenv("VEXA_PROBE"), "1");
    char cwd[64];
    EXPECT_STREQ(getcwd(cwd, sizeof cwd), "/tmp");
}

TEST(ProcExec, ChildEndedBySignalIsAFailure) {
    VLIBErrSetCode(0);
    // The shell kills itself, so WIFEXITED is false: the call returns -1 and records
    // ERR_EXEC_FAILED under this module's name.
    EXPECT_EQ(Shell("kill -KILL $$"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_EXEC_FAILED);
    EXPECT_STREQ(VLIBErrGetFile(), "proc_exec");
    EXPECT_EQ(Shell("kill -TERM $$"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_EXEC_FAILED);
}

TEST(ProcExec, WaitsEvenWhenChildExitIsIgnored) {
    // With the child-exit signal ignored the kernel would reap the child
    // before it could be waited for; the call keeps it for the wait and
    // restores the caller's handling afterwards.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // ChildExitKept sees SIG_IGN, switches to SIG_DFL for the wait, and its destructor puts
    // SIG_IGN back.
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, nullptr), 0);
    EXPECT_EQ(Shell("exit 7"), 7);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    struct sigaction noWait {};
    noWait.sa_handler = SIG_DFL;
    // With the default handler, only the SA_NOCLDWAIT flag makes the kernel reap the child, which
    // is why ChildExitKept checks the flag separately.
    noWait.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(sigaction(SIGCHLD, &noWait, nullptr), 0);
    EXPECT_EQ(Shell("exit 9"), 9);
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Restores default handling so that later tests in this process can wait for their children.
    ASSERT_EQ(sigaction(SIGCHLD, &dfl, nullptr), 0);
}

TEST(ProcExec, MissingPathIsRefused) {
    EXPECT_EQ(VLIBProcExec(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

} // namespace
