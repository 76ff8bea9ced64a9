// Shared by the event log modules; not installed.
//
// Rules of this area:
//  - a log file is only ever read through LogBytes, which checks every
//    offset and length against the bytes really there: a header or record
//    that points outside the file is an error (ERR_BAD_FORMAT), never a read
//    beyond it;
//  - the planning of a write (which records to drop, where the record goes)
//    is pure and reads only lengths, so that fuzz targets drive it over
//    bytes in memory; carrying a plan out keeps the header true after every
//    single step: the bytes a step overwrites are never described by the
//    header at that moment (start moves past dropped records, and is synced,
//    before they are overwritten; the end moves only after the record is
//    written and synced);
//  - integers in the file are big-endian.
// The helpers return an error code; the calling module records it.
#ifndef VEXA_EVENTLOG_INTERNAL_H
#define VEXA_EVENTLOG_INTERNAL_H

#include "vexa_internal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::eventlog {

inline constexpr uint32_t kHeaderSize = VEXALOG_HEADER_SIZE;
inline constexpr uint32_t kRecordHeader = VEXALOG_RECORD_HEADER;
inline constexpr uint32_t kStartOffset = 8;
inline constexpr uint32_t kEndOffset = 12;
// The zero length that marks where the writer went back to kHeaderSize.
inline constexpr uint32_t kWrapMarkSize = 2;

// ---- Classes and settings ------------------------------------------------------

struct LogClass {
    const char *pathKey;
    const char *defaultPath;
    const char *sizeKey;
    uint32_t defaultMax;
};

// The class's file settings; null for class 4 and numbers outside 1-8.
const LogClass *FindLogClass(int logClass);
// The file VEXALogChangeSize works on for a class; null when none.
const char *ChangeSizePath(int logClass);

// A class's two settings as read from "/etc/vexalog.conf", in buffers of
// the sizes the writer reads them into.
struct ClassSettings {
    bool hasSize = false;
    char sizeText[11] = "";
    bool hasPath = false;
    char path[32] = "";
};
// The settings of logClass (log_settings); false when the settings file
// cannot be opened. Kept between calls while the file is unchanged.
bool ReadLogSettings(int logClass, ClassSettings *out);

// ---- Big-endian fields ---------------------------------------------------------

inline uint16_t Get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Get32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void Put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void Put32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// ---- Reading a log ---------------------------------------------------------------

// The bytes of a log file, checked reads only.
class LogBytes {
public:
    virtual ~LogBytes() = default;
    virtual uint64_t Size() const = 0;
    // False unless count bytes at offset are all there and were read.
    virtual bool Read(uint64_t offset, void *buffer, size_t count) const = 0;
};

// A log in memory (fuzz targets, tests).
class MemoryLogBytes : public LogBytes {
public:
    explicit MemoryLogBytes(std::string_view bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t offset, void *buffer, size_t count) const override;

private:
    std::string_view bytes_;
};

// A log open as a descriptor; the size is taken when it is made. Short
// reads (the record lengths a walk or a plan follows) are served from one
// block read ahead, so the bytes must not change while it is in use: only
// under the log's lock, before anything is written.
class FdLogBytes : public LogBytes {
public:
    explicit FdLogBytes(int fd);
    // With the size already known (from a stat of fd since the last write).
    FdLogBytes(int fd, uint64_t size) : fd_(fd), size_(size), ok_(true) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void *buffer, size_t count) const override;
    bool Ok() const { return ok_; }

private:
    static constexpr size_t kBlock = 4096;
    bool ReadAll(uint64_t offset, void *buffer, size_t count) const;

    int fd_;
    uint64_t size_ = 0;
    bool ok_ = false;
    mutable std::vector<unsigned char> block_;
    mutable uint64_t blockOffset_ = 0;
};

// What stands where a record would begin.
enum class LengthAt { kRecord, kWrapMark, kUnreadable };
// Reads the 2-byte length at offset into *length.
LengthAt ReadLength(const LogBytes &log, uint64_t offset, uint32_t *length);

// One record's place in the file.
struct RecordSpan {
    uint32_t offset;
    uint32_t length;
};

// The records from start to end in order, following one wrap mark back to
// the first record place. Returns 0, or ERR_BAD_FORMAT when start or end lie
// outside the record area of the file, a record is shorter than its header
// or runs past the end of the records or of the file, the walk meets a
// second wrap mark, or it misses end.
int WalkRecords(const LogBytes &log, uint32_t start, uint32_t end, std::vector<RecordSpan> *records);

// ---- Planning a write --------------------------------------------------------------

struct WritePlan {
    // All records were dropped: the header becomes (16, 16) before the
    // record goes to 16.
    bool reset = false;
    // Where a wrap mark goes (before anything else), or -1.
    int64_t wrapMarkAt = -1;
    // The start after the oldest records were dropped.
    uint32_t start = kHeaderSize;
    // Where the record goes; the new end is position + its length.
    uint32_t position = kHeaderSize;
};

// Plans the write of a record of length bytes into a log whose header holds
// start and end, given its maximum size. The oldest records are dropped
// until the record fits between the end and the maximum (less two bytes for
// a wrap mark) or before the oldest remaining record. Returns 0, or
// ERR_NO_SPACE for a record that does not fit the record area at all, or
// ERR_BAD_FORMAT for a header or record that points outside the file.
int PlanWrite(const LogBytes &log, uint32_t start, uint32_t end, uint64_t maxSize, uint32_t length,
              WritePlan *plan);

// The plan the writer carries out. A write that must drop records makes its
// start durable before the record overwrites them: a second sync. So when
// records must go anyway, they go until a sixteenth of the maximum size is
// free beyond the record (kDropAheadDivisor), and the writes that follow
// fit without dropping: about one write in forty needs the second sync in a
// log of 100-byte records. The record's place is always the one PlanWrite
// gives; dropping ahead is given up where it would empty the log or move
// the record.
inline constexpr uint64_t kDropAheadDivisor = 16;
int PlanWriteAhead(const LogBytes &log, uint32_t start, uint32_t end, uint64_t maxSize, uint32_t length,
                   WritePlan *plan);

// ---- Records ---------------------------------------------------------------------

// Builds a record: the six texts (text 1 the program, text 2 the user).
// False when the texts together are too long for the 16-bit total length.
bool BuildRecord(uint16_t level, uint32_t time, uint32_t event, const std::string_view (&texts)[6],
                 std::string *record);

// The short name of this program and the acting user as they are stored.
std::string ProgramShortName();
std::string ActingUserName();

// ---- Writing ----------------------------------------------------------------------

// Writes all count bytes at offset (retrying short writes); false on failure.
bool WriteAt(int fd, uint64_t offset, const void *buffer, size_t count);
// Writes the start offset and syncs the file.
bool WriteStart(int fd, uint32_t start);
// Syncs the file and writes the end offset.
bool WriteEnd(int fd, uint32_t end);
// Writes a fresh header: magic, 0, start 16, end 16.
bool WriteFreshHeader(int fd);

// The whole-file lock of a log: exclusive, tried for about ten seconds.
// False when it was not obtained (writers go on without it).
bool LockLog(int fd);

} // namespace vexa::eventlog

#endif
