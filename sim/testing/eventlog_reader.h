// A reader of event log files, written from the file format alone (it
// shares no code with the library's writer): the tests check the writer's
// files with it, and `boardsim eventlog` prints a log through it.
//
// Format (all integers big-endian):
//   header  0 "VEXA" | 4 unused | 8 start | 12 end
//   record  0 total length (2) | 2 level (2) | 4 time (4) | 8 length of text 1
//           (2) | 10 length of text 2 (2) | 12 event (4) | 16, 18, 20, 22
//           lengths of texts 3 to 6 (2 each) | 24 the six texts
// Records run from start to end. When start lies behind end the log has
// wrapped: the oldest records run from start up to a zero length (or the
// end of the file), the newer ones from offset 16 up to end.
#ifndef BOARDSIM_EVENTLOG_READER_H
#define BOARDSIM_EVENTLOG_READER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace eventlog {

struct Record {
    uint32_t offset = 0;
    uint16_t level = 0;
    uint32_t time = 0;
    uint32_t event = 0;
    std::string texts[6]; // program, user, then the caller's four texts
};

struct Log {
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<Record> records; // oldest first
};

// Reads a whole log file's bytes. False with a reason in *error when the
// header or any record between start and end is not sound: wrong magic,
// start or end outside the file, a record shorter than its header, whose
// text lengths do not add up, that runs past the file or past end, a second
// wrap, or a walk that does not arrive at end exactly.
bool ParseLog(std::string_view bytes, Log *log, std::string *error);

// The log as a table, one record a line, oldest first.
std::string FormatLog(const Log &log);

} // namespace eventlog

#endif
