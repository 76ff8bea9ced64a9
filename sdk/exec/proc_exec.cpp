// Runs a helper program as a detached child and waits for its exit status.
// The child starts clean: standard streams on /dev/null, none of this
// process's named lock files, a session of its own, "/" as working
// directory and an empty environment. It is made with posix_spawn, which
// does not copy this process's memory.
#define VEXA_MODULE "proc_exec"
#include "vexa_internal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

constexpr int kMaxArguments = 4;
constexpr int kExecFailedStatus = 255;

// Children must stay waitable while the call waits for one: an ignored
// child-exit signal (or SA_NOCLDWAIT) would make the kernel reap it.
class ChildExitKept {
public:
    ChildExitKept() {
        if (sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        const bool ignored = !(saved_.sa_flags & SA_SIGINFO) && saved_.sa_handler == SIG_IGN;
        if (!ignored && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction keep {};
        keep.sa_handler = SIG_DFL;
        sigemptyset(&keep.sa_mask);
        changed_ = sigaction(SIGCHLD, &keep, nullptr) == 0;
    }
    ~ChildExitKept() {
        if (changed_) sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildExitKept(const ChildExitKept &) = delete;
    ChildExitKept &operator=(const ChildExitKept &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// The child's start, as spawn attributes: standard streams on /dev/null,
// a session of its own, "/" as working directory. The named lock files are
// opened close-on-exec, so the program starts without them.
class ChildSetup {
public:
    ChildSetup() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        if (!ok_) return;
        actionsMade_ = true;
        ok_ = posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) return;
        attributesMade_ = true;
        ok_ = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDWR, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions_, STDIN_FILENO, STDOUT_FILENO) == 0 &&
              posix_spawn_file_actions_adddup2(&actions_, STDIN_FILENO, STDERR_FILENO) == 0 &&
              posix_spawn_file_actions_addchdir_np(&actions_, "/") == 0 &&
              posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID) == 0;
    }
    ~ChildSetup() {
        if (actionsMade_) posix_spawn_file_actions_destroy(&actions_);
        if (attributesMade_) posix_spawnattr_destroy(&attributes_);
    }
    ChildSetup(const ChildSetup &) = delete;
    ChildSetup &operator=(const ChildSetup &) = delete;

    bool Ok() const { return ok_; }
    const posix_spawn_file_actions_t *Actions() const { return &actions_; }
    const posix_spawnattr_t *Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool actionsMade_ = false, attributesMade_ = false, ok_ = false;
};

} // namespace

extern "C" int VLIBProcExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
                            const char *arg4) {
    if (!path) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Argument zero is the path; the given arguments follow up to the first null.
    const char *given[kMaxArguments] = {arg1, arg2, arg3, arg4};
    char *argv[kMaxArguments + 2] = {const_cast<char *>(path)};
    for (int i = 0; i < kMaxArguments && given[i]; ++i) argv[i + 1] = const_cast<char *>(given[i]);

    ChildExitKept keep;
    ChildSetup setup;
    if (!setup.Ok()) {
        VEXA_ERR(ERR_EXEC_FAILED);
        return -1;
    }
    char *const noEnvironment[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path, setup.Actions(), setup.Attributes(), argv, noEnvironment);
    if (spawned == EAGAIN || spawned == ENOMEM) {
        VEXA_ERR(ERR_EXEC_FAILED); // no child could be made
        return -1;
    }
    if (spawned != 0) return kExecFailedStatus; // the child could not execute path

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    int result;
    if (waited < 0) {
        // Reaped by someone else: nothing is known against it.
        result = errno == ECHILD ? 0 : -1;
    } else if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    } else {
        result = -1; // ended by a signal
    }
    if (result == -1) VEXA_ERR(ERR_EXEC_FAILED);
    return result;
}
