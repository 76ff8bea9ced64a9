// Shared by the crontab schedule modules; not installed.
//
// The line reader here is pure (no files): it takes one crontab line apart
// the way it is written and is what the fuzz target drives. Failures are
// recorded and logged under the reading module's name.
#ifndef VEXA_EXEC_INTERNAL_H
#define VEXA_EXEC_INTERNAL_H

#include "vexa_internal.h"

namespace vexa {

// Reads a crontab line written by VEXAScheduleSet (any run of white space
// separates the fields) into *schedule: minute, hours, weekdays, the run
// count and the first word of the command. Returns 1, or -1 with
// ERR_BAD_FORMAT for a line it cannot take. *schedule is written only on
// success.
int ParseScheduleLine(const char *line, VEXASCHEDULE *schedule);

} // namespace vexa

#endif
