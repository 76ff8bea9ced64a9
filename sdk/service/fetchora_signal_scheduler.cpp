// Sends a signal to the download scheduler named by its pid file.
#define VEXA_MODULE "fetchora_signal_scheduler"
#include "vexa_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

namespace {
// The pid file is read once, up to one byte less than this, which leaves room for the terminating
// NUL.
constexpr size_t kPidTextSize = 1024;
}

extern "C" int VEXAFetchoraSignalScheduler(int signal) {
    vexa::UniqueFd fd(open(SZF_SCHEDULER_PID, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return 0; // no scheduler running
        // errno is saved before strerror and the syslog call can change it.
        const int error = errno;
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to open scheduler pid. %s (%d)", VEXA_MODULE, __LINE__,
                   std::strerror(error), error);
        VEXA_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    char text[kPidTextSize] = "";
    ssize_t cb;
    // A read cut short by a signal is retried.
    do {
        cb = read(fd.get(), text, sizeof text - 1);
    } while (cb < 0 && errno == EINTR);
    // An empty pid file (0 bytes) and a read error both end in ERR_READ_FAILED.
    if (cb <= 0) {
        VEXA_ERR(ERR_READ_FAILED);
        return -1;
    }
    text[cb] = '\0';
    // strtol reads the leading digits, so "1234\n" gives 1234. Text that does not start with a
    // number gives 0, and then no signal is sent.
    const long pid = std::strtol(text, nullptr, 10);
    // Only a process: 0 and negative numbers would name process groups.
    if (pid <= 0 || pid > INT32_MAX) return 0;
    // ESRCH means the process no longer exists; that counts as success.
    if (kill(static_cast<pid_t>(pid), signal) != 0 && errno != ESRCH) {
        const int error = errno;
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to send HUP to scheduler, reason=%s(%d)", VEXA_MODULE, __LINE__,
                   std::strerror(error), error);
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    return 0;
}
