// A writer killed (SIGKILL) at any point of VEXALogSet leaves a log whose
// header describes whole records: the ones it held before, less some of the
// oldest, and perhaps the new one. The next write succeeds.
//
// The points: this test binary defines the file-changing calls the library
// makes (pwrite, write, fsync, fdatasync, fchmod, rename, close); in an armed
// child the n-th of them kills the process before it happens, or, for a
// record write, after writing half of it.
#include "eventlog_support.h"

#include <csignal>
#include <dlfcn.h>
#include <random>
#include <sys/wait.h>

namespace {

long gArmedAt = 0; // 0: off
long gCalls = 0;
bool gTear = false;

// True when this call is the one to die at.
bool KillPoint() { return gArmedAt != 0 && ++gCalls == gArmedAt; }

[[noreturn]] void Die() {
    kill(getpid(), SIGKILL);
    _exit(99);
}

template <typename Fn>
Fn Real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
    static auto real = Real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    if (KillPoint()) {
        if (gTear && count > 16) real(fd, buffer, count / 2, offset);
        Die();
    }
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t write(int fd, const void *buffer, size_t count) {
    static auto real = Real<ssize_t (*)(int, const void *, size_t)>("write");
    if (KillPoint()) Die();
    return real(fd, buffer, count);
}

extern "C" int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    if (KillPoint()) Die();
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static auto real = Real<int (*)(int)>("fdatasync");
    if (KillPoint()) Die();
    return real(fd);
}

extern "C" int fchmod(int fd, mode_t mode) {
    static auto real = Real<int (*)(int, mode_t)>("fchmod");
    if (KillPoint()) Die();
    return real(fd, mode);
}

extern "C" int rename(const char *from, const char *to) noexcept {
    static auto real = Real<int (*)(const char *, const char *)>("rename");
    if (KillPoint()) Die();
    return real(from, to);
}

namespace {

using namespace eventlogtest;

// The records as (id) texts, oldest first; an empty or missing file has none.
bool Ids(std::vector<std::string> *ids, std::string *error) {
    ids->clear();
    const std::string bytes = boardtest::FileExists(kConnLog) ? boardtest::ReadFile(kConnLog) : "";
    if (bytes.empty()) return true;
    eventlog::Log log;
    if (!eventlog::ParseLog(bytes, &log, error)) return false;
    for (const auto &r : log.records) ids->push_back(r.texts[2]);
    return true;
}

void Restore(bool existed, const std::string &saved) {
    if (existed) {
        boardtest::WriteFile(kConnLog, saved);
    } else {
        unlink(kConnLog);
    }
}

int Write(const std::string &id, size_t fill) {
    return VEXALogSet(VEXALOG_CLASS_CONN, 1, 1, id.c_str(), std::string(fill, 'c').c_str(), nullptr, nullptr);
}

// Kills the write of record id at every point in turn, checks what is left
// each time, then makes the write for real. Returns the number of points.
long CrashEveryPoint(const std::string &id, size_t fill) {
    std::vector<std::string> before;
    std::string error;
    EXPECT_TRUE(Ids(&before, &error)) << error;
    const std::string saved = boardtest::FileExists(kConnLog) ? boardtest::ReadFile(kConnLog) : "";
    const bool existed = boardtest::FileExists(kConnLog);
    long point = 1;
    for (;; ++point) {
        for (bool tear : {false, true}) {
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                gTear = tear;
                gArmedAt = point;
                _exit(Write(id, fill) == 0 ? 0 : 1);
            }
            int status = 0;
            EXPECT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                // No call left to die at: the write went through whole.
                EXPECT_EQ(WEXITSTATUS(status), 0) << id;
                Restore(existed, saved);
                EXPECT_EQ(Write(id, fill), 0);
                return point - 1;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

            std::vector<std::string> after;
            EXPECT_TRUE(Ids(&after, &error)) << id << " killed at point " << point << (tear ? " (torn)" : "") << ": "
                                             << error;
            // A suffix of the old records, perhaps followed by the new one.
            std::vector<std::string> old = after;
            if (!old.empty() && old.back() == id) old.pop_back();
            EXPECT_LE(old.size(), before.size());
            EXPECT_TRUE(std::equal(old.begin(), old.end(), before.end() - std::min(old.size(), before.size())))
                << id << " killed at point " << point;
            // The log takes the next write.
            EXPECT_EQ(Write(id, fill), 0) << id << " after point " << point;
            EXPECT_TRUE(Ids(&after, &error)) << error;
            EXPECT_FALSE(after.empty());
            if (!after.empty()) {
                EXPECT_EQ(after.back(), id);
            }

            Restore(existed, saved);
            if (::testing::Test::HasFailure()) return point;
        }
    }
}

class EventLogCrash : public ::testing::Test {
protected:
    void SetUp() override {
        unlink(kConnLog);
        setenv("USERNAME", "crash", 1);
    }
};

TEST_F(EventLogCrash, EveryPointOfEveryKindOfWrite) {
    // Records of random sizes into a small log pass through every case:
    // appending, the first wrap, dropping in the gap, the oldest records
    // used up with and without room at the tail, and emptying the log.
    WriteConf(0, 600);
    std::mt19937 random(7);
    long points = 0;
    // Every write is killed at each of its points twice: under the
    // sanitizers a shorter sequence (still through every case).
#ifdef VEXA_SANITIZE
    const int writes = 14;
#else
    const int writes = 40;
#endif
    for (int i = 0; i < writes && !HasFailure(); ++i) {
        const size_t fill = i % 9 == 8 ? 500 : random() % 200;
        points += CrashEveryPoint("r" + std::to_string(i), fill);
    }
    EXPECT_GT(points, writes * 3);
}

TEST_F(EventLogCrash, MakingTheSettingsAndShrinkingTheLog) {
    unlink(SZF_VEXALOG_CONF);
    CrashEveryPoint("first", 10); // creates the settings file and the log
    WriteConf(0, 4000);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Write("s" + std::to_string(i), 150), 0);
    // The next write shrinks the log to 1000 bytes first.
    WriteConf(0, 1000);
    EXPECT_GT(CrashEveryPoint("after-shrink", 20), 3);
}

} // namespace
