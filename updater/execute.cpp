// The one place where the updater runs a shell command line and reports its
// failure.
#include "updater.h"

#include <cstdlib>
#include <sys/wait.h>
#include <syslog.h>

extern "C" int UPDTExecute(const char *command) {
    if (!command) return -1;
    const int status = std::system(command);
    if (status == -1) {
        VLIBSyslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command, -1);
        return -1;
    }
    // A shell killed by a signal did not finish its command: that is a
    // failure too, reported the way the shell reports a killed command
    // (128 + the signal number).
    const int exitStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (exitStatus != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command, exitStatus);
        return -1;
    }
    return 0;
}
