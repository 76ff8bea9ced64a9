/*
 * Parses an event log file's bytes into records and prints them as a table. ParseLog reads the
 * header's start and end offsets, then walks the records by their length fields. When start lies
 * past end, it first walks the old lap up to a zero length or the end of the file, jumps to offset
 * 16, and continues up to end. Each record's six text lengths are checked against the record's
 * total length. FormatLog only reads the resulting Log.
 */
#include "eventlog_reader.h"

#include <cstdio>
#include <ctime>

namespace eventlog {

namespace {

// Reads WIDTH bytes at AT as a big-endian number; for example, bytes 01 02 with width 2 give 258.
// Callers check the range beforehand.
uint32_t Be(std::string_view b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Sets *error and returns false, so each failure can be written as return Bad(...).
bool Bad(std::string *error, const std::string &why) {
    *error = why;
    return false;
}

} // namespace

bool ParseLog(std::string_view bytes, Log *log, std::string *error) {
    *log = Log{};
    if (bytes.size() < 16 || bytes.substr(0, 4) != "VEXA") return Bad(error, "no VEXA header");
    log->start = Be(bytes, 8, 4);
    log->end = Be(bytes, 12, 4);
    const size_t size = bytes.size();
    if (log->start < 16 || log->end < 16 || log->start > size || log->end > size) {
        return Bad(error, "start " + std::to_string(log->start) + " or end " + std::to_string(log->end) +
                              " outside the file of " + std::to_string(size) + " bytes");
    }
    size_t at = log->start;
    // If start equals end, the log is empty and the loop never runs.
    bool oldLap = log->start > log->end;
    while (oldLap || at != log->end) {
        // In the old lap, a zero length or fewer than two bytes left marks the wrap, and the walk
        // restarts at 16 for the newer records.
        if (oldLap && (at + 2 > size || Be(bytes, at, 2) == 0)) {
            oldLap = false;
            at = 16;
            continue;
        }
        // Old-lap records may run to the end of the file, while newer ones may run only up to end.
        const size_t limit = oldLap ? size : log->end;
        if (at + 2 > limit) return Bad(error, "no record at " + std::to_string(at));
        const uint32_t length = Be(bytes, at, 2);
        // This can only happen in the newer lap, because the old lap's zero length is handled
        // above.
        if (length == 0) return Bad(error, "second wrap mark at " + std::to_string(at));
        // A record needs at least its 24-byte header; for example, a record at 100 with length 30
        // requires 130 <= limit.
        if (length < 24 || at + length > limit) {
            return Bad(error, "record at " + std::to_string(at) + " of " + std::to_string(length) +
                                  " bytes does not fit");
        }
        Record r;
        r.offset = static_cast<uint32_t>(at);
        r.level = static_cast<uint16_t>(Be(bytes, at + 2, 2));
        r.time = Be(bytes, at + 4, 4);
        r.event = Be(bytes, at + 12, 4);
        // The lengths at 8 and 10 belong to texts 1 and 2, and those at 16 to 22 to texts 3 to 6;
        // the texts follow the header in that order.
        const uint32_t lengths[6] = {Be(bytes, at + 8, 2),  Be(bytes, at + 10, 2), Be(bytes, at + 16, 2),
                                     Be(bytes, at + 18, 2), Be(bytes, at + 20, 2), Be(bytes, at + 22, 2)};
        size_t text = at + 24;
        for (int i = 0; i < 6; ++i) {
            if (text + lengths[i] > at + length) return Bad(error, "texts overrun the record at " + std::to_string(at));
            r.texts[i] = std::string(bytes.substr(text, lengths[i]));
            text += lengths[i];
        }
        // Leftover bytes also fail; for example, a record of length 30 whose texts total 5 bytes
        // leaves 1 byte unused.
        if (text != at + length) return Bad(error, "texts do not fill the record at " + std::to_string(at));
        log->records.push_back(std::move(r));
        at += length;
    }
    return true;
}

std::string FormatLog(const Log &log) {
    std::string out = "start " + std::to_string(log.start) + ", end " + std::to_string(log.end) + ", " +
                      std::to_string(log.records.size()) + " records\n";
    char line[128];
    std::snprintf(line, sizeof line, "%-8s %-20s %5s %10s  %-12s %-12s %s\n", "offset", "time (UTC)", "level", "event",
                  "program", "user", "texts");
    out += line;
    for (const Record &r : log.records) {
        const time_t t = r.time;
        struct tm tm {};
        char when[32] = "?";
        // If the time cannot be converted, the column shows "?".
        if (gmtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        std::snprintf(line, sizeof line, "%-8u %-20s %5u %10u  ", r.offset, when, r.level, r.event);
        out += line;
        // %-12s pads but does not truncate, so a long program or user name pushes the next columns
        // right.
        std::snprintf(line, sizeof line, "%-12s %-12s ", r.texts[0].c_str(), r.texts[1].c_str());
        out += line;
        int last = 5; // empty texts at the end are left out
        while (last > 2 && r.texts[last].empty()) --last;
        for (int i = 2; i <= last; ++i) {
            if (i > 2) out += " | ";
            out += r.texts[i];
        }
        out += "\n";
    }
    return out;
}

} // namespace eventlog
