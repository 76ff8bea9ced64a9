// Reads the schedule of a command back from its crontab line.
#define VEXA_MODULE "crontab_schedule_get"
#include "exec_internal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

namespace vexa {

namespace {

constexpr const char *kFunction = "VEXAScheduleGet";
constexpr int kFieldSize = 20;
constexpr int kLineSize = 1024;

// A whole decimal number (an optional "-", then digits) that fits an int.
bool ParseInt(std::string_view text, int *out) {
    // At most ten characters are taken, so the sum stays far inside long long.
    if (text.empty() || text.size() > 10) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long long n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    *out = static_cast<int>(text[0] == '-' ? -n : n);
    return true;
}

int Malformed() {
    VEXA_ERR(ERR_BAD_FORMAT);
    return -1;
}

// "*" is every day; else day numbers joined by ",": 0-6 count, 7 (Sunday
// again) is ignored, larger numbers are logged and skipped.
bool ParseWeekdays(const char *field, int *weekdays) {
    if (std::strcmp(field, "*") == 0) {
        *weekdays = SCHEDULE_EVERY_DAY;
        return true;
    }
    int bits = 0;
    std::string_view rest(field);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        // Empty parts, as in "1,,3" or after a trailing comma, are skipped.
        if (part.empty()) continue;
        int day = 0;
        if (!ParseInt(part, &day) || day < 0) return false;
        if (day > 7) {
            VLIBSyslog(LOG_ERR, "%s(%d): wday field exceeded. : %d", kFunction, __LINE__, day);
        } else if (day < 7) {
            // Each day from 0 to 6 sets its own bit: "1,3" gives binary 1010, which is 10.
            bits |= 1 << day;
        }
    }
    *weekdays = bits;
    return true;
}

} // namespace

int ParseScheduleLine(const char *line, VEXASCHEDULE *schedule) {
    int minute = 0;
    char hours[kFieldSize] = "";
    char weekdays[kFieldSize] = "";
    char command[kLineSize] = "";
    // The sscanf result is not checked; fields after the first mismatch keep their empty starting
    // values, and the checks below catch empty hours or weekdays. %s stops at a blank, so only the
    // first word of the command is kept.
    std::sscanf(line, "%d\t%19s\t*\t*\t%19s\troot\t%1023s", &minute, hours, weekdays, command);
    if (hours[0] == '\0' || weekdays[0] == '\0') {
        VLIBSyslog(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", kFunction, __LINE__);
        return Malformed();
    }

    int days = 0;
    if (!ParseWeekdays(weekdays, &days)) {
        VLIBSyslog(LOG_ERR, "%s(%d): wday field exceeded. : %s", kFunction, __LINE__, weekdays);
        return Malformed();
    }
    int start = 0, end = 0, step = 0;
    // A range with a step, as in "2-20/6", must give exactly three numbers. Trailing text fills %c
    // and makes the count 4. "2-20" without a step falls to the next branch and fails there, being
    // longer than two characters.
    if (std::strchr(hours, '-') && std::strchr(hours, '/')) {
        char tail = 0;
        if (std::sscanf(hours, "%d-%d/%d%c", &start, &end, &step, &tail) != 3) {
            VLIBSyslog(LOG_ERR, "%s(%d): hour field format error. : %s", kFunction, __LINE__, hours);
            return Malformed();
        }
    } else if (std::strlen(hours) > 2 || !ParseInt(hours, &start)) {
        VLIBSyslog(LOG_ERR, "%s(%d): hour field format error. : %s", kFunction, __LINE__, hours);
        return Malformed();
    } else {
        end = start;
    }
    if (start < 0 || start > 23 || end < 0 || end > 23 || step < 0 || step > 23) {
        VLIBSyslog(LOG_ERR, "%s(%d): hour field exceeded. : ", kFunction, __LINE__);
        return Malformed();
    }

    schedule->weekdays = days;
    schedule->hourStart = start;
    schedule->hourEnd = end;
    schedule->hourStep = step;
    schedule->minute = minute;
    // With a step, "2-20/6" gives (20 - 2) / 6 + 1 = 4 runs, at 2, 8, 14 and 20. A single hour,
    // with step 0, gives 1.
    schedule->runsPerDay = step != 0 ? (end - start) / step + 1 : 1;
    std::memcpy(schedule->command, command, sizeof schedule->command);
    return 1;
}

} // namespace vexa

extern "C" int VEXAScheduleGet(const char *command, VEXASCHEDULE *schedule) {
    if (!command || !schedule) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string line;
    // No crontab yet: no schedule either.
    int found = access(SZF_CRONTAB, F_OK) != 0 ? 0 : vexa::FindCrontabLine(SZF_CRONTAB, command, &line);
    // A line of kLineSize bytes or more is refused before it is parsed.
    if (found > 0 && line.size() >= vexa::kLineSize) found = -ERR_BUFFER_TOO_SMALL;
    // The line is read as a C string: a NUL byte inside would cut it.
    if (found > 0 && line.find('\0') != std::string::npos) found = -ERR_BAD_FORMAT;
    if (found < 0) {
        VEXA_ERR(-found);
        VLIBSyslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", vexa::kFunction, __LINE__);
        return -1;
    }
    // ERR_NOT_FOUND is recorded, but 0 is returned, so callers can tell "no schedule" apart from
    // failure (-1) and success (1).
    if (found == 0) {
        VEXA_ERR(ERR_NOT_FOUND);
        return 0;
    }
    return vexa::ParseScheduleLine(line.c_str(), schedule);
}
