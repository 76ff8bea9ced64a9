// Named file locks between processes: nesting, all-or-nothing requests,
// the retry budget, the lock directory, and edits that lose no update.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const kLockFiles[] = {
    "lock_pw",   "lock_gr",      "lock_smb",      "lock_rc",       "lock_host",     "lock_exports",
    "lock_nw",   "lock_vexainfo", "lock_apple",   "lock_snmp",     "lock_win",      "lock_tapebkp",
    "lock_connect", "lock_usbidmap", "lock_duseruid", "lock_dusergid", "lock_fstab", "lock_hotswap",
    "lock_notification",
};

// Runs f in a child process that starts, like a spawned command, with none
// of this process's lock files; returns f's result as the exit status.
template <typename F>
int InChild(F f) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        VLIBFileLockCloseAll();
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum { kLocked = 0, kLockFailed = 1, kOtherError = 2 };

// Whether another process can take bits exclusively right now.
int OtherProcessLocks(int bits) {
    return InChild([bits] {
        if (VLIBFileLock(bits | LOCK_EXCLUSIVE_NB, 0) == 0) return kLocked;
        return VLIBErrGet() == ERR_LOCK_FAILED ? kLockFailed : kOtherError;
    });
}

// Another process holding locks until destroyed.
class Holder {
public:
    explicit Holder(int request) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            VLIBFileLockCloseAll();
            close(ready[0]);
            close(release[1]);
            char ok = VLIBFileLock(request, 0) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = 'n';
        locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~Holder() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

class FileLock : public testing::Test {
protected:
    void TearDown() override { VLIBFileLockCloseAll(); }
};

TEST_F(FileLock, FirstLockCreatesTheDirectoryAndEveryLockFile) {
    ASSERT_EQ(system("rm -rf /tmp/lock"), 0);
    ASSERT_EQ(VLIBFileLock(LOCK_RC | LOCK_EXCLUSIVE_NB, 0), 0);
    struct stat st;
    ASSERT_EQ(stat("/tmp/lock", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const char *name : kLockFiles) {
        std::string path = std::string(LOCK_DIR) + name;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_size, 0) << path;
    }
    EXPECT_EQ(VLIBFileUnlock(LOCK_RC), 0);

    // A lock file removed later is created again.
    ASSERT_EQ(unlink("/tmp/lock/lock_fstab"), 0);
    ASSERT_EQ(VLIBFileLock(LOCK_FSTAB | LOCK_SHARED_NB, 0), 0);
    EXPECT_TRUE(boardtest::FileExists("/tmp/lock/lock_fstab"));
    EXPECT_EQ(VLIBFileUnlock(LOCK_FSTAB), 0);
}

// "/tmp/lock" lies in everyone's "/tmp": whatever stands there and is not a
// folder of root that only root can write is moved aside (logged) and the
// folder made anew; nothing is created through a link.
TEST_F(FileLock, LockDirectoryNotRootsAloneIsMovedAsideAndMadeAnew) {
    struct Case {
        const char *name;
        const char *setup; // shell commands
    };
    const Case cases[] = {
        {"a file", "echo not a directory > /tmp/lock"},
        {"a link to a folder of root", "mkdir -p /etc/lockdir && ln -s /etc/lockdir /tmp/lock"},
        {"a dangling link", "ln -s /etc/lockdir.absent /tmp/lock"},
        {"a folder of another user", "mkdir -m 0777 /tmp/lock && chown 1000:100 /tmp/lock"},
        {"a folder of root that others can write", "mkdir -m 0777 /tmp/lock && chmod 0777 /tmp/lock"},
        {"a folder of another user with its lock files linked",
         "mkdir -m 0777 /tmp/lock && ln -s /etc/nologin /tmp/lock/lock_pw && chown -h 1000:100 /tmp/lock "
         "/tmp/lock/lock_pw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system("rm -rf /tmp/lock /tmp/lock.moved.* /etc/lockdir /etc/lockdir.absent /etc/nologin"), 0);
        ASSERT_EQ(system(c.setup), 0);
        boardtest::SyslogClear();
        ASSERT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 0), 0);
        struct stat st;
        ASSERT_EQ(lstat("/tmp/lock", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(lstat("/tmp/lock/lock_pw", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_FALSE(boardtest::FileExists("/etc/nologin"));
        EXPECT_FALSE(boardtest::FileExists("/etc/lockdir.absent"));
        if (boardtest::FileExists("/etc/lockdir")) {
            EXPECT_TRUE(boardtest::ListDirectory("/etc/lockdir").empty());
        }
        // What stood there is kept beside, and the move is logged.
        std::vector<std::string> aside;
        for (const std::string &name : boardtest::ListDirectory("/tmp"))
            if (name.rfind("lock.moved.", 0) == 0) aside.push_back(name);
        EXPECT_EQ(aside.size(), 1u);
        const auto warnings = boardtest::SyslogMessages(LOG_WARNING);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("/tmp/lock was not a folder of root, moved aside to /tmp/lock.moved."),
                  std::string::npos);
        EXPECT_EQ(VLIBFileUnlock(LOCK_PASSWD), 0);
    }
    ASSERT_EQ(system("rm -rf /tmp/lock.moved.* /etc/lockdir"), 0);
}

TEST_F(FileLock, UnusableLockFileFailsAndNoLinkIsFollowed) {
    ASSERT_EQ(system("rm -rf /tmp/lock"), 0);
    ASSERT_EQ(mkdir("/tmp/lock", 0755), 0);
    // Only root can put a link there; it is still never followed.
    ASSERT_EQ(symlink("/etc/nologin", "/tmp/lock/lock_pw"), 0);
    EXPECT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(boardtest::FileExists("/etc/nologin"));
    ASSERT_EQ(unlink("/tmp/lock/lock_pw"), 0);
    ASSERT_EQ(mkdir("/tmp/lock/lock_nw", 0755), 0); // in place of a lock file
    EXPECT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_STREQ(VLIBErrGetFile(), "file_lock_check_dir");

    ASSERT_EQ(rmdir("/tmp/lock/lock_nw"), 0);
    EXPECT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 0), 0);
    EXPECT_EQ(VLIBFileUnlock(LOCK_PASSWD), 0);
}

TEST_F(FileLock, SharedHeldTwiceCannotTurnExclusiveAndKeepsBothHolds) {
    ASSERT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 5), 0);
    ASSERT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 5), 0);

    // Refused at once: with timeout 5 a retry would take seconds, and the
    // refusal does not depend on other processes.
    EXPECT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 5), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_LOCK_FAILED);
    EXPECT_STREQ(VLIBErrGetFile(), "file_lock");

    EXPECT_EQ(OtherProcessLocks(LOCK_PASSWD), kLockFailed);
    EXPECT_EQ(InChild([] { return VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 0) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(VLIBFileUnlock(LOCK_PASSWD), 0);
    EXPECT_EQ(OtherProcessLocks(LOCK_PASSWD), kLockFailed);
    EXPECT_EQ(VLIBFileUnlock(LOCK_PASSWD), 0);
    EXPECT_EQ(OtherProcessLocks(LOCK_PASSWD), kLocked);
    // Nothing held: unlocking again does nothing.
    EXPECT_EQ(VLIBFileUnlock(LOCK_PASSWD), 0);
}

TEST_F(FileLock, ExclusiveHoldsNestAndCountSharedRequests) {
    ASSERT_EQ(VLIBFileLock(LOCK_GROUP | LOCK_EXCLUSIVE_NB, 0), 0);
    ASSERT_EQ(VLIBFileLock(LOCK_GROUP | LOCK_EXCLUSIVE_NB, 0), 0);
    ASSERT_EQ(VLIBFileLock(LOCK_GROUP | LOCK_SHARED_NB, 0), 0);
    EXPECT_EQ(InChild([] { return VLIBFileLock(LOCK_GROUP | LOCK_SHARED_NB, 0) == 0 ? 0 : 1; }), 1);
    for (int holds = 3; holds > 0; --holds) {
        EXPECT_EQ(OtherProcessLocks(LOCK_GROUP), kLockFailed) << holds;
        EXPECT_EQ(VLIBFileUnlock(LOCK_GROUP), 0);
    }
    EXPECT_EQ(OtherProcessLocks(LOCK_GROUP), kLocked);
}

TEST_F(FileLock, RequestForSeveralLocksTakesAllOrNone) {
    Holder holder(LOCK_SMB | LOCK_EXCLUSIVE_NB);
    ASSERT_TRUE(holder.locked());

    // LOCK_PASSWD is already held once; the failed request must give back
    // its extra hold and the lock on LOCK_GROUP it took on the way.
    ASSERT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 0), 0);
    EXPECT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_GROUP | LOCK_SMB | LOCK_EXCLUSIVE_NB, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_LOCK_FAILED);
    EXPECT_EQ(OtherProcessLocks(LOCK_GROUP), kLocked);
    EXPECT_EQ(OtherProcessLocks(LOCK_PASSWD), kLockFailed);
    EXPECT_EQ(VLIBFileUnlock(LOCK_PASSWD), 0);
    EXPECT_EQ(OtherProcessLocks(LOCK_PASSWD), kLocked);

    // Without the competitor the same request takes all three at once.
    ASSERT_EQ(VLIBFileLock(LOCK_PASSWD | LOCK_GROUP | LOCK_EXCLUSIVE_NB, 0), 0);
    EXPECT_EQ(OtherProcessLocks(LOCK_PASSWD), kLockFailed);
    EXPECT_EQ(OtherProcessLocks(LOCK_GROUP), kLockFailed);
    EXPECT_EQ(VLIBFileUnlock(LOCK_PASSWD | LOCK_GROUP), 0);
    EXPECT_EQ(OtherProcessLocks(LOCK_PASSWD | LOCK_GROUP), kLocked);
}

// Opens of a lock file while f runs, counted through inotify: every attempt
// opens the file once (open and close events alternate, so none merge).
template <typename F>
int CountOpens(const char *path, F f) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, path, IN_OPEN | IN_CLOSE_NOWRITE) < 0) return -1;
    f();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char *p = buffer; p < buffer + n;) {
            auto *event = reinterpret_cast<inotify_event *>(p);
            opens += (event->mask & IN_OPEN) != 0;
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(fd);
    return opens;
}

TEST_F(FileLock, LockHeldElsewhereIsRetriedTwentyTimesASecondThenGivenUp) {
    Holder holder(LOCK_SMB | LOCK_EXCLUSIVE_NB);
    ASSERT_TRUE(holder.locked());
    struct Case {
        int timeout;
        int attempts;
    } cases[] = {{0, 1}, {1, 21}, {5, 101}};
    for (const Case &c : cases) {
        int result = 0;
        auto start = std::chrono::steady_clock::now();
        int opens = CountOpens("/tmp/lock/lock_smb", [&] { result = VLIBFileLock(LOCK_SMB | LOCK_SHARED_NB, c.timeout); });
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result, -1) << c.timeout;
        EXPECT_EQ(VLIBErrGet(), ERR_LOCK_FAILED);
        EXPECT_EQ(opens, c.attempts) << c.timeout;
        // The attempts are 50 ms apart: five seconds pass before giving up.
        if (c.timeout == 5) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
        }
    }
    EXPECT_EQ(VLIBFileLock(LOCK_SMB | LOCK_SHARED_NB, -1), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(FileLock, LockFilesAreNotHandedToStartedPrograms) {
    ASSERT_EQ(VLIBFileLock(LOCK_HOST | LOCK_EXCLUSIVE_NB, 0), 0);
    int found = 0;
    DIR *dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent *entry = readdir(dir)) {
        char target[PATH_MAX] = "";
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != "/tmp/lock/lock_host") continue;
        ++found;
        EXPECT_NE(fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC, 0);
    }
    closedir(dir);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(VLIBFileUnlock(LOCK_HOST), 0);
}

TEST_F(FileLock, CloseAllDropsEveryHoldAndCount) {
    ASSERT_EQ(VLIBFileLock(LOCK_APPLE | LOCK_WIN | LOCK_EXCLUSIVE_NB, 0), 0);
    ASSERT_EQ(VLIBFileLock(LOCK_APPLE | LOCK_EXCLUSIVE_NB, 0), 0);
    VLIBFileLockCloseAll();
    EXPECT_EQ(OtherProcessLocks(LOCK_APPLE | LOCK_WIN), kLocked);
    EXPECT_EQ(VLIBFileUnlock(LOCK_APPLE | LOCK_WIN), 0);

    // Counting starts afresh: one hold, one unlock.
    ASSERT_EQ(VLIBFileLock(LOCK_APPLE | LOCK_EXCLUSIVE_NB, 0), 0);
    EXPECT_EQ(OtherProcessLocks(LOCK_APPLE), kLockFailed);
    EXPECT_EQ(VLIBFileUnlock(LOCK_APPLE), 0);
    EXPECT_EQ(OtherProcessLocks(LOCK_APPLE), kLocked);
}

TEST_F(FileLock, ConcurrentEditorsUnderTheLockLoseNoUpdate) {
    constexpr int kWorkers = 4, kIncrements = 200;
    boardtest::WriteFile(SZF_VEXA_INFO, "hostname=\"appliance\"\ncounter=\"0\"\n");

    auto worker = [] {
        for (int i = 0; i < kIncrements; ++i) {
            // A busy lock may outlast one retry budget; the count must not.
            int tries = 0;
            while (VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, 5) != 0)
                if (++tries == 10) return 1;
            char value[32] = "";
            if (VLIBFileGetKeyValue(SZF_VEXA_INFO, "counter", value, sizeof value, 0) <= 0) return 2;
            std::string next = std::to_string(std::atoi(value) + 1);
            // Nested exclusive hold of the same lock.
            if (VEXAINFOSetKeyValue("counter", next.c_str()) != 0) return 3;
            if (VLIBFileUnlock(LOCK_VEXAINFO) != 0) return 4;
        }
        return 0;
    };

    std::fflush(nullptr);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWorkers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            VLIBFileLockCloseAll();
            _exit(worker());
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(boardtest::ReadFile(SZF_VEXA_INFO), "hostname=\"appliance\"\ncounter=\"800\"\n");
}

} // namespace
