// Writes a schedule as its crontab line:
//   minute, hour field, "*", "*", weekday field, "root", command
// separated by tabs. The hour field is "start-end/step" for several runs a
// day, else the start hour; the weekday field "*" for every day, else the
// day numbers (0 Sunday ... 6 Saturday) joined by ",".
#define VEXA_MODULE "crontab_schedule_set"
#include "vexa_internal.h"

#include <cstring>
#include <syslog.h>

namespace {

constexpr int kFieldSize = 20;
constexpr int kLineSize = 1024;

bool Valid(const VEXASCHEDULE &s) {
    const size_t length = strnlen(s.command, sizeof s.command);
    return (s.weekdays & SCHEDULE_EVERY_DAY) != 0 && s.hourStart >= 0 && s.hourStart <= 23 &&
           s.hourEnd >= s.hourStart && s.hourEnd <= 23 && s.hourStep >= 0 && s.hourStep <= 23 &&
           s.minute >= 0 && s.minute <= 59 &&
           // One line of the crontab, and the text that finds it again.
           length > 0 && length < sizeof s.command && !std::strpbrk(s.command, "\r\n");
}

} // namespace

extern "C" int VEXAScheduleSet(const VEXASCHEDULE *schedule) {
    if (!schedule) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        VLIBSyslog(LOG_ERR, "%s(%d): PVEXASCHEDULE is NULL", "VEXAScheduleSet", __LINE__);
        return -1;
    }
    const VEXASCHEDULE &s = *schedule;
    if (!Valid(s)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        VLIBSyslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%.*s", "VEXAScheduleSet", __LINE__,
                   s.hourStart, s.minute, s.hourStep, s.hourEnd, static_cast<int>(sizeof s.command - 1),
                   s.command);
        return -1;
    }

    char weekdays[kFieldSize] = "*";
    if ((s.weekdays & SCHEDULE_EVERY_DAY) != SCHEDULE_EVERY_DAY) {
        weekdays[0] = '\0';
        size_t used = 0;
        for (int day = 0; day < 7; ++day) {
            if (!(s.weekdays & (1 << day))) continue;
            if (used > 0) weekdays[used++] = ',';
            weekdays[used++] = static_cast<char>('0' + day);
        }
        weekdays[used] = '\0';
    }
    char hours[kFieldSize];
    if (s.hourStep != 0 && s.hourStart != s.hourEnd) {
        std::snprintf(hours, sizeof hours, "%d-%d/%d", s.hourStart, s.hourEnd, s.hourStep);
    } else {
        std::snprintf(hours, sizeof hours, "%d", s.hourStart);
    }
    char line[kLineSize];
    const int length = std::snprintf(line, sizeof line, "%d\t%s\t*\t*\t%s\troot\t%s", s.minute, hours,
                                     weekdays, s.command);
    if (length < 0 || length >= kLineSize) {
        // A cut line would run another command.
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        VLIBSyslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", "VEXAScheduleSet", __LINE__);
        return -1;
    }
    if (VEXACrontabUpdate(s.command, line) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", "VEXAScheduleSet", __LINE__);
        return -1;
    }
    return 0;
}
