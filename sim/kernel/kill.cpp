// Kill plans: the process group of the process that makes the planned
// request dies with SIGKILL before the request takes effect. The plan is
// counted down across every process of the board, under the state lock,
// and removed before the kill, so that the next run goes through.
#include "kill.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

} // namespace

void KillPoint(LockedState &state, const char *op) {
    if (!state.Ok()) return;
    const bool due = Due(state, op);
    state.Save();
    if (due) Die();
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
