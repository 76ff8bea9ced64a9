// Removes the crontab line of a schedule (success also when there is none).
#define VEXA_MODULE "crontab_schedule_remove"
#include "vexa_internal.h"

#include <syslog.h>

extern "C" int VEXAScheduleRemove(const char *command) {
    if (!command) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (VEXACrontabUpdate(command, nullptr) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", "VEXAScheduleRemove", __LINE__);
        return -1;
    }
    return 0;
}
