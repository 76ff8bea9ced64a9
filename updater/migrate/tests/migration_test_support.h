// What the migration tests share: a file's mode and owner as a migration
// leaves them, and a migration cut at a chosen rename (the commit point of
// every file it rewrites) by the board's kill plan.
#ifndef MIGRATION_TEST_SUPPORT_H
#define MIGRATION_TEST_SUPPORT_H

#include "board_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace migrationtest {

struct Meta {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// The permission bits, owner and group of a file (the test fails when it
// does not exist).
inline Meta MetaOf(const char *path) {
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

// Runs MIGRATE in a child process with a process group of its own (which a
// kill plan stops whole); the child's wait status.
inline int RunInOwnProcessGroup(const std::function<void()> &migrate) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        migrate();
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

// Runs MIGRATE so under the kill plan PLAN; true when the plan stopped it.
// The plan is gone afterwards.
inline bool RunUnderKillPlan(const std::function<void()> &migrate, const std::string &plan) {
    boardtest::SetKernelState("fault.kill", plan);
    const int status = RunInOwnProcessGroup(migrate);
    boardtest::ClearKernelState("fault.kill");
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The renames MIGRATE makes when it runs to its end: what it leaves of a
// plan that would stop it at a rename it never reaches.
inline int RenamesOf(const std::function<void()> &migrate) {
    constexpr int kMany = 100000;
    boardtest::SetKernelState("fault.kill", "rename " + std::to_string(kMany));
    RunInOwnProcessGroup(migrate);
    const std::string left = boardtest::KernelState("fault.kill").value_or("rename 100000");
    boardtest::ClearKernelState("fault.kill");
    return kMany - std::stoi(left.substr(left.find(' ') + 1));
}

// ARRANGE makes the files a migration starts from; MIGRATE is the
// migration; EXPECT_DONE checks every file as one whole run leaves it. For
// every rename K of a whole run: the files are arranged, the migration is
// cut at rename K, and run again to its end: every effect is there once.
// Returns the renames of a whole run.
inline int CutAtEveryRename(const std::function<void()> &arrange, const std::function<void()> &migrate,
                            const std::function<void()> &expectDone) {
    arrange();
    const int renames = RenamesOf(migrate);
    for (int k = 1; k <= renames; ++k) {
        SCOPED_TRACE("cut at rename " + std::to_string(k) + " of " + std::to_string(renames));
        arrange();
        EXPECT_TRUE(RunUnderKillPlan(migrate, "rename " + std::to_string(k)));
        migrate();
        expectDone();
    }
    return renames;
}

} // namespace migrationtest

#endif
