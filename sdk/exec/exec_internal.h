// Shared by the crontab schedule modules; not installed.
//
// Rules of this area:
//  - a schedule is identified by its command: a crontab line belongs to a
//    command when its whole command field is that command (never when the
//    command merely occurs in the line: "job 1" is not the line of
//    "job 10");
//  - the crontab is read and edited through the line reader and the safe
//    rewrite of the key-value file modules (conf/file_internal.h), so it is
//    never half-written;
//  - the line readers here are pure (no files) and are what the fuzz target
//    drives. Failures of ParseScheduleLine are recorded and logged under the
//    reading module's name; the file helpers return an error code that the
//    calling module records.
#ifndef VEXA_EXEC_INTERNAL_H
#define VEXA_EXEC_INTERNAL_H

#include "vexa_internal.h"

#include <string>
#include <string_view>

namespace vexa {

// The command field of a crontab line (with or without its line feed):
// what follows the five time fields and the user, or a "@" time word and
// the user, fields being separated by runs of blanks; without the blanks
// at its ends. False for a comment line and for a line with fewer fields
// or no command (environment settings, blank lines).
bool CrontabCommand(std::string_view line, std::string_view *command);

// Whether the line is the schedule of command: its command field equals
// command without the blanks at its ends (a command of blanks alone is no
// command).
bool CrontabLineIsFor(std::string_view line, std::string_view command);

// The first line of the crontab at path that is the schedule of command,
// without its line feed, into *line. Returns 1 when there is one, 0 when
// there is none, or the negated error code (ERR_OPEN_FAILED,
// ERR_READ_FAILED, ERR_OUT_OF_MEMORY).
int FindCrontabLine(const char *path, std::string_view command, std::string *line);

// Replaces the first line of the crontab at path that is the schedule of
// command with newLine, or deletes it when newLine is null, through the
// safe rewrite. Returns 1 when a line was changed, 0 when there is none,
// or the negated error code.
int SetCrontabLine(const char *path, std::string_view command, const char *newLine);

// Reads a crontab line written by VEXAScheduleSet (any run of white space
// separates the fields) into *schedule: minute, hours, weekdays, the run
// count and the first word of the command. Returns 1, or -1 with
// ERR_BAD_FORMAT for a line it cannot take. *schedule is written only on
// success.
int ParseScheduleLine(const char *line, VEXASCHEDULE *schedule);

} // namespace vexa

#endif
