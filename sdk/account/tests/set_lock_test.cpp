// The lock files of the account caches ("/tmp/.db.user.lock" and its
// kind) lie in everyone's "/tmp": a lock held by another process is waited
// for 5 seconds, then the call fails with ERR_LOCK_FAILED and changes
// nothing; a lock file that is not root's is never used by a process of
// another user, and root makes it anew.
#include "account_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using accounttest::Spawn;
using accounttest::Wait;

constexpr uid_t kUser = 1000;
constexpr const char *kUserLock = "/tmp/.db.user.lock";
constexpr const char *kShareLock = "/tmp/.db.vexashare.0844.lock";

class SetLockFiles : public ::testing::Test {
protected:
    void SetUp() override {
        accounttest::RemoveCaches();
        accounttest::WriteUserFiles({{"root", 0}, {"alice", 1030}});
        boardtest::WriteFile("/etc/group", "users:x:100:alice\n");
        boardtest::WriteFile("/etc/group_desc", "");
        accounttest::WriteSmbConf("[data]\n\tpath=/volume1/data\n");
    }
    void TearDown() override { accounttest::RemoveCaches(); }
};

int GetAlice() {
    VEXAUSER *user = nullptr;
    const int result = VEXAUserGet("alice", &user);
    std::free(user);
    return result == 0 ? 0 : VLIBErrGet();
}

int GetData() {
    VEXASHARE *share = nullptr;
    const int result = VEXAShareGet("data", &share);
    std::free(share);
    return result == 0 ? 0 : VLIBErrGet();
}

// A process of the local user that holds PATH locked (a read-only open of
// root's 0644 file is enough) until it is killed.
pid_t HoldAsUser(const char *path) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        char ok = 'n';
        if (setgroups(0, nullptr) == 0 && setgid(100) == 0 && setuid(kUser) == 0) {
            const int fd = open(path, O_RDONLY);
            if (fd >= 0 && flock(fd, LOCK_EX) == 0) ok = 'y';
        }
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char ok = 'n';
    if (read(ready[0], &ok, 1) != 1 || ok != 'y') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(ready[0]);
        return -1;
    }
    close(ready[0]);
    return pid;
}

TEST_F(SetLockFiles, LockHeldByAnotherIsWaitedForFiveSecondsThenRefusedWithNothingChanged) {
    struct Case {
        const char *lock;
        int (*call)();
        const char *cache;
    };
    for (const Case &c : {Case{kUserLock, GetAlice, "/tmp/.db.user.name.0844"},
                          Case{kShareLock, GetData, "/tmp/.db.vexashare.0844"}}) {
        SCOPED_TRACE(c.lock);
        ASSERT_EQ(c.call(), 0); // the caches and the lock file are made
        struct stat before {};
        ASSERT_EQ(stat(c.cache, &before), 0);
        const pid_t holder = HoldAsUser(c.lock);
        ASSERT_GT(holder, 0);
        const auto start = std::chrono::steady_clock::now();
        const int code = Wait(Spawn([&c] { return c.call() == ERR_LOCK_FAILED ? 0 : 1; }));
        const auto waited = std::chrono::steady_clock::now() - start;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(code, 0);
        EXPECT_GE(waited, std::chrono::milliseconds(4900));
        EXPECT_LT(waited, std::chrono::seconds(8));
        struct stat after {};
        ASSERT_EQ(stat(c.cache, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Once the holder is gone, the call works again.
        EXPECT_EQ(c.call(), 0);
    }
}

TEST_F(SetLockFiles, LockFileNotRootsIsRefusedByOthersAndMadeAnewByRoot) {
    ASSERT_EQ(GetAlice(), 0);
    unlink(kUserLock);
    boardtest::WriteFile(kUserLock, "");
    ASSERT_EQ(chown(kUserLock, kUser, 100), 0);
    // A process of another user does not lock on it.
    EXPECT_EQ(Wait(Spawn([] {
                  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 100;
                  return GetAlice() == ERR_LOCK_FAILED ? 0 : 1;
              })),
              0);
    // Root puts a lock file of its own in its place, never one through a link.
    ASSERT_EQ(GetAlice(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(kUserLock, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    unlink(kUserLock);
    ASSERT_EQ(symlink("/etc/forcefsck", kUserLock), 0);
    ASSERT_EQ(GetAlice(), 0);
    EXPECT_FALSE(boardtest::FileExists("/etc/forcefsck"));
    ASSERT_EQ(lstat(kUserLock, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

} // namespace
