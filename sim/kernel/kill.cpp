// Kill plans: the process group of the process that makes the planned
// request dies with SIGKILL before the request takes effect. The plan is
// counted down across every process of the board, under the state lock,
// and removed before the kill, so that the next run goes through.
#include "kill.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fakekernel {

namespace {

// The file the updater rewrites for every progress record.
constexpr const char *kProgressFile = "/tmp/update.progress";

// "OP K" for this OP: true when this request is the K-th; the plan is
// counted down (or removed) in STATE.
bool Due(LockedState &state, const char *op) {
    char plan[64];
    if (!state.Get(kKillKey, plan, sizeof plan)) return false;
    const size_t opLen = std::strlen(op);
    if (std::strncmp(plan, op, opLen) != 0 || plan[opLen] != ' ') return false;
    unsigned long long k = 0;
    const char *end = nullptr;
    if (!ParseUnsigned(plan + opLen + 1, &end, &k) || *end != '\0' || k == 0) return false; // not a plan: ignored
    if (k == 1) {
        state.Remove(kKillKey);
        return true;
    }
    char rest[64];
    std::snprintf(rest, sizeof rest, "%s %llu", op, k - 1);
    state.Set(kKillKey, rest);
    return false;
}

[[noreturn]] void Die() {
    // The whole group, as when the web server's process group dies: a
    // command the process is running dies with it. A group whose leader
    // lies outside the board (the board's pid namespace shows it as 0) is
    // not the board's to kill: then the process alone dies.
    if (::getpgrp() > 0) ::kill(0, SIGKILL);
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

bool IsUnder(const char *path, const char *dir) {
    const size_t length = std::strlen(dir);
    return std::strncmp(path, dir, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

// The flash requests, which are change requests too.
bool IsFlashRequest(const char *op) {
    return std::strcmp(op, "progress") != 0 && std::strcmp(op, "rename") != 0 && std::strcmp(op, "change") != 0;
}

// Counting and the change plan, for a change request CALL on PATH: true
// when the plan cuts it (then the cut is recorded in STATE).
bool ChangeDue(LockedState &state, const char *call, const char *path) {
    char value[32];
    long long count = 0;
    if (state.Get(kChangeCountKey, value, sizeof value) && ParseNumber(value, &count)) {
        std::snprintf(value, sizeof value, "%lld", count + 1);
        state.Set(kChangeCountKey, value);
        int log = RealOpen(kChangeLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) {
            char line[4200];
            int n = std::snprintf(line, sizeof line, "%lld %s %s\n", count + 1, call, path ? path : "-");
            if (n > 0) RealWrite(log, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
            ::close(log);
        }
    }
    if (!Due(state, "change")) return false;
    char cut[4200];
    std::snprintf(cut, sizeof cut, "%s %s", call, path ? path : "-");
    // A cut too long for the state is recorded by its call alone.
    if (!state.Set(kChangeCutKey, cut)) state.Set(kChangeCutKey, call);
    return true;
}

} // namespace

void KillPoint(LockedState &state, const char *op) {
    if (!state.Ok()) return;
    bool due = Due(state, op);
    if (!due && IsFlashRequest(op)) due = ChangeDue(state, op, "/dev/mtd");
    state.Save();
    if (due) Die();
}

bool IsBoardFile(const char *path) {
    return !IsUnder(path, kSimDir) && !IsUnder(path, "/proc") && !IsUnder(path, "/sys") && !IsUnder(path, "/dev");
}

namespace {

// Whether change requests are watched, as of the state file whose stat is
// ST: read from the file, or the answer last read from the same file.
// Every writer of the state replaces it whole (or appends to it), so a
// state whose inode, size, modification and change times are all as
// before is the same state; the answer is kept per process, in words that
// are read and written whole.
struct WatchCache {
    unsigned long long ino, size, mtime, ctime;
    int watched; // 0: not known, 1: no, 2: yes
};
WatchCache gWatchCache;

unsigned long long Nanoseconds(const struct timespec &t) {
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(t.tv_nsec);
}

} // namespace

bool ChangeWatched() {
    SavedErrno keep;
    struct stat st;
    if (::stat(kStatePath, &st) != 0) return false;
    const WatchCache now = {static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                            Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim), 0};
    const int known = __atomic_load_n(&gWatchCache.watched, __ATOMIC_ACQUIRE);
    if (known != 0 && gWatchCache.ino == now.ino && gWatchCache.size == now.size && gWatchCache.mtime == now.mtime &&
        gWatchCache.ctime == now.ctime)
        return known == 2;
    char value[64];
    const bool watched = (StateGet(kKillKey, value, sizeof value) && std::strncmp(value, "change ", 7) == 0) ||
                         StateGet(kChangeCountKey, value, sizeof value);
    // Only a watched state changes with the requests; an unwatched one is
    // kept (a racing thread at worst reads the file again).
    __atomic_store_n(&gWatchCache.watched, 0, __ATOMIC_RELEASE);
    gWatchCache.ino = now.ino;
    gWatchCache.size = now.size;
    gWatchCache.mtime = now.mtime;
    gWatchCache.ctime = now.ctime;
    __atomic_store_n(&gWatchCache.watched, watched ? 2 : 1, __ATOMIC_RELEASE);
    return watched;
}

void ChangePoint(LockedState &state, const char *call, const char *path) {
    if (!state.Ok()) return;
    const bool due = ChangeDue(state, call, path);
    state.Save();
    if (due) Die();
}

void ChangePointAt(const char *call, int dirfd, const char *path) {
    if (!path || !ChangeWatched()) return;
    SavedErrno keep;
    char absolute[4096];
    if (!AbsolutePath(dirfd, path, absolute, sizeof absolute) || !IsBoardFile(absolute)) return;
    LockedState state;
    ChangePoint(state, call, absolute);
}

void ChangePointAtFd(const char *call, int fd) {
    if (fd < 0 || !ChangeWatched()) return;
    SavedErrno keep;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    char link[32], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    if (path[0] != '/' || !IsBoardFile(path)) return;
    LockedState state;
    ChangePoint(state, call, path);
}

void ChangePointAtOpen(int dirfd, const char *path, int flags) {
    if (!path || (flags & (O_CREAT | O_TRUNC)) == 0 || (flags & O_TMPFILE) == O_TMPFILE || !ChangeWatched()) return;
    SavedErrno keep;
    char absolute[4096];
    if (!AbsolutePath(dirfd, path, absolute, sizeof absolute) || !IsBoardFile(absolute)) return;
    struct stat st;
    const char *call = nullptr;
    if (::stat(absolute, &st) != 0) {
        if (errno == ENOENT && (flags & O_CREAT)) call = "create";
    } else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode) &&
               !((flags & O_CREAT) && (flags & O_EXCL))) {
        call = "trunc";
    }
    if (!call) return;
    LockedState state;
    ChangePoint(state, call, absolute);
}

void KillPointAtOpen(int dirfd, const char *path, int flags) {
    if (!path || (flags & O_ACCMODE) == O_RDONLY || !std::strstr(path, "update.progress")) return;
    SavedErrno keep;
    char absolute[4096];
    if (!AbsolutePath(dirfd, path, absolute, sizeof absolute) || std::strcmp(absolute, kProgressFile) != 0) return;
    char plan[64];
    if (!StateGet(kKillKey, plan, sizeof plan) || std::strncmp(plan, "progress ", 9) != 0) return;
    LockedState state;
    KillPoint(state, "progress");
}

void KillPointAtRename(int newdirfd, const char *newpath) {
    if (!newpath) return;
    SavedErrno keep;
    char plan[64];
    if (!StateGet(kKillKey, plan, sizeof plan) || std::strncmp(plan, "rename ", 7) != 0) return;
    // The simulation's own files are not the board's requests.
    char absolute[4096];
    const size_t simLength = std::strlen(kSimDir);
    if (!AbsolutePath(newdirfd, newpath, absolute, sizeof absolute) ||
        (std::strncmp(absolute, kSimDir, simLength) == 0 &&
         (absolute[simLength] == '/' || absolute[simLength] == '\0'))) {
        return;
    }
    LockedState state;
    KillPoint(state, "rename");
}

} // namespace fakekernel
