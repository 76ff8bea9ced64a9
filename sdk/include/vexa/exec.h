/*
 * vexa/exec.h - libvexa: running programs and crontab schedules.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_EXEC_H
#define VEXA_EXEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_CRONTAB     "/etc/crontab"
#define SZF_CRON_PID    "/var/run/crond.pid"

/* Weekday bits of VEXASCHEDULE.weekdays: bit 0 Sunday ... bit 6 Saturday. */
#define SCHEDULE_EVERY_DAY 127
#define SCHEDULE_CMD_SIZE  1024

/* One periodic job: a line of /etc/crontab, identified by its command. */
typedef struct VEXASCHEDULE {
    int32_t weekdays;   /* bit set of days, 127 = every day */
    int32_t hourStart;  /* 0-23 */
    int32_t hourStep;   /* 0-23; 0 = one run a day */
    int32_t hourEnd;    /* 0-23, not before hourStart */
    int32_t minute;     /* 0-59 */
    int32_t runsPerDay; /* filled by VEXAScheduleGet */
    char command[SCHEDULE_CMD_SIZE];
} VEXASCHEDULE;

/*
 * Runs path with up to four arguments (the first null ends them) as a
 * detached child: standard streams on /dev/null, no lock files, a new
 * session, "/" as working directory, an empty environment. Returns the
 * exit status (255 when path could not be executed), or -1 with
 * ERR_EXEC_FAILED when no child could be made, the child was ended by a
 * signal, or waiting failed.
 */
int VLIBProcExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
                 const char *arg4);

int VEXAScheduleGet(const char *command, VEXASCHEDULE *schedule);
int VEXAScheduleSet(const VEXASCHEDULE *schedule);
int VEXAScheduleRemove(const char *command);
int VEXACrontabUpdate(const char *command, const char *line);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_EXEC_H */
