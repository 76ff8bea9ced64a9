// Keeps one line of the system crontab: replaces, appends or deletes the
// first line whose command field is a command, then has the cron daemon
// re-read its table.
#define VEXA_MODULE "crontab_update_crontab"
#include "exec_internal.h"

#include <cstdlib>
#include <syslog.h>

namespace {

// Lines longer than this (without terminator) cannot be read for replacing.
constexpr size_t kLineBufferSize = 128;
constexpr const char *kHupCron = "/bin/kill -HUP `/bin/cat " SZF_CRON_PID "` > /dev/null 2>&1";

void LogFailure(const char *what, int line) {
    VLIBSyslog(LOG_ERR, "%s (%d) Failed to %s in crontab (0x%x)", VEXA_MODULE, line, what, VLIBErrGet());
}

} // namespace

extern "C" int VEXACrontabUpdate(const char *command, const char *line) {
    if (!command) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A crontab that does not exist yet holds no line: setting creates it,
    // removing has nothing to do.
    const bool exists = access(SZF_CRONTAB, F_OK) == 0;
    if (line) {
        std::string found;
        int matched = exists ? vexa::FindCrontabLine(SZF_CRONTAB, command, &found) : 0;
        if (matched > 0 && found.size() >= kLineBufferSize) matched = -ERR_BUFFER_TOO_SMALL;
        if (matched < 0) {
            VEXA_ERR(-matched);
            LogFailure("get line", __LINE__);
            return -1;
        }
        if (matched > 0) {
            matched = vexa::SetCrontabLine(SZF_CRONTAB, command, line);
            if (matched < 0) {
                VEXA_ERR(-matched);
                LogFailure("set line", __LINE__);
                return -1;
            }
        }
        // No line yet (or none any more: the crontab changed meanwhile).
        if (matched == 0 && VLIBFileAddLine(SZF_CRONTAB, nullptr, line, OP_ADD_AFTER) < 0) {
            LogFailure("add line", __LINE__);
            return -1;
        }
    } else if (exists) {
        if (const int removed = vexa::SetCrontabLine(SZF_CRONTAB, command, nullptr); removed < 0) {
            VEXA_ERR(-removed);
            LogFailure("remove line", __LINE__);
            return -1;
        }
    }
    // A fixed command line: nothing from outside reaches the shell.
    if (std::system(kHupCron) != 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to hup crond", VEXA_MODULE, __LINE__);
    }
    return 0;
}
