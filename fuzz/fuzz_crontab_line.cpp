// The crontab line reader takes lines that other programs may have written:
// for any bytes it must stay within its buffers, and what it accepts must be
// a schedule within its ranges. A schedule it reads back from a line in the
// written format must be the one written. The command field of any line
// lies within it and is what finds the line again.
#include "exec/exec_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size); // one NUL at the end
    VEXASCHEDULE s;
    std::memset(&s, 0x5A, sizeof s);
    if (vexa::ParseScheduleLine(line.c_str(), &s) == 1) {
        if (s.weekdays < 0 || s.weekdays > 127 || s.hourStart < 0 || s.hourStart > 23 || s.hourEnd < 0 ||
            s.hourEnd > 23 || s.hourStep < 0 || s.hourStep > 23) {
            std::abort();
        }
        if (std::memchr(s.command, '\0', sizeof s.command) == nullptr) std::abort();
    }

    std::string_view command;
    if (vexa::CrontabCommand(line, &command)) {
        if (command.empty() || command.data() < line.data() ||
            command.data() + command.size() > line.data() + line.size() || !vexa::CrontabLineIsFor(line, command)) {
            std::abort();
        }
    }

    // Written and read back: fields from the first bytes.
    if (size >= 4) {
        VEXASCHEDULE w{};
        w.weekdays = 1 + data[0] % 127;
        w.hourStart = data[1] % 24;
        w.hourEnd = w.hourStart + data[2] % (24 - w.hourStart);
        w.hourStep = data[3] % 24;
        w.minute = data[0] % 60;
        char days[20] = "*";
        if (w.weekdays != 127) {
            size_t used = 0;
            for (int d = 0; d < 7; ++d) {
                if (!(w.weekdays & (1 << d))) continue;
                if (used) days[used++] = ',';
                days[used++] = static_cast<char>('0' + d);
            }
            days[used] = '\0';
        }
        char hours[20];
        if (w.hourStep && w.hourStart != w.hourEnd) {
            std::snprintf(hours, sizeof hours, "%d-%d/%d", w.hourStart, w.hourEnd, w.hourStep);
        } else {
            std::snprintf(hours, sizeof hours, "%d", w.hourStart);
        }
        char text[128];
        std::snprintf(text, sizeof text, "%d\t%s\t*\t*\t%s\troot\t/bin/job", w.minute, hours, days);
        VEXASCHEDULE r{};
        if (vexa::ParseScheduleLine(text, &r) != 1 || r.weekdays != w.weekdays || r.minute != w.minute ||
            r.hourStart != w.hourStart || std::strcmp(r.command, "/bin/job") != 0 ||
            !vexa::CrontabLineIsFor(text, "/bin/job") || vexa::CrontabLineIsFor(text, "/bin/jo")) {
            std::abort();
        }
        const bool several = w.hourStep && w.hourStart != w.hourEnd;
        if (r.hourEnd != (several ? w.hourEnd : w.hourStart) || r.hourStep != (several ? w.hourStep : 0)) std::abort();
    }
    return 0;
}
