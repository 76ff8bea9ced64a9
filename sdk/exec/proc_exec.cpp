// Runs a helper program as a detached child and waits for its exit status.
// The child starts clean: standard streams on /dev/null, none of this
// process's named lock files, a session of its own, "/" as working
// directory and an empty environment.
#define VEXA_MODULE "proc_exec"
#include "vexa_internal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

// In the child, between fork and exec: system calls only.
[[noreturn]] void RunChild(const char *path, char *const argv[]) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) close(null);
    }
    VLIBFileLockCloseAll();
    setsid();
    if (chdir("/") != 0) _exit(kExecFailedStatus);
    char *const noEnvironment[] = {nullptr};
    execve(path, argv, noEnvironment);
    _exit(kExecFailedStatus);
}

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
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) {
        VEXA_ERR(ERR_EXEC_FAILED);
        return -1;
    }
    if (pid == 0) RunChild(path, argv);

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
