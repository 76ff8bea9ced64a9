// Checked reading of a log file, its record walk, and the writes that keep
// its header: start, end, a fresh header, and the whole-file lock.
#define VEXA_MODULE "log_file"
#include "eventlog_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>

namespace vexa::eventlog {

namespace {
// The lock is tried this often, this far apart (about ten seconds in all).
constexpr int kLockAttempts = 200;
// 50 ms between tries; 200 tries make about ten seconds.
constexpr long kLockPauseNs = 50L * 1000 * 1000;
} // namespace

bool MemoryLogBytes::Read(uint64_t offset, void *buffer, size_t count) const {
    // The bounds are compared as count against size minus offset, which cannot overflow: with 100
    // bytes, 2 at offset 98 pass and 3 fail.
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
}

FdLogBytes::FdLogBytes(int fd) : fd_(fd) {
    struct stat st {};
    // The size is taken once here; if fstat fails, every later Read fails.
    ok_ = fstat(fd, &st) == 0 && st.st_size >= 0;
    if (ok_) size_ = static_cast<uint64_t>(st.st_size);
}

bool FdLogBytes::Read(uint64_t offset, void *buffer, size_t count) const {
    if (!ok_ || offset > size_ || count > size_ - offset) return false;
    // Reads longer than 2048 bytes bypass the block.
    if (count > kBlock / 2) return ReadAll(offset, buffer, count);
    // The block is reloaded unless the whole range lies inside it. The new block starts at offset
    // and runs 4096 bytes or to the end of the file: in a 10000-byte file a read at 9000 loads
    // bytes 9000 to 9999.
    if (offset < blockOffset_ || offset + count > blockOffset_ + block_.size()) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - offset));
        block_.resize(length);
        if (!ReadAll(offset, block_.data(), length)) {
            // Cleared so that a failed load leaves no partly filled block that later reads would
            // trust.
            block_.clear();
            return false;
        }
        blockOffset_ = offset;
    }
    std::memcpy(buffer, block_.data() + (offset - blockOffset_), count);
    return true;
}

bool FdLogBytes::ReadAll(uint64_t offset, void *buffer, size_t count) const {
    auto *p = static_cast<char *>(buffer);
    // Short preads are continued and EINTR is retried, but reaching the end of the file before
    // count bytes is a failure.
    while (count > 0) {
        const ssize_t cb = pread(fd_, p, count, static_cast<off_t>(offset));
        if (cb < 0 && errno == EINTR) continue;
        if (cb <= 0) return false;
        p += cb;
        offset += static_cast<uint64_t>(cb);
        count -= static_cast<size_t>(cb);
    }
    return true;
}

LengthAt ReadLength(const LogBytes &log, uint64_t offset, uint32_t *length) {
    unsigned char bytes[2];
    if (!log.Read(offset, bytes, sizeof bytes)) return LengthAt::kUnreadable;
    *length = Get16(bytes);
    // A length of zero is the wrap mark, not a record.
    return *length == 0 ? LengthAt::kWrapMark : LengthAt::kRecord;
}

int WalkRecords(const LogBytes &log, uint32_t start, uint32_t end, std::vector<RecordSpan> *records) {
    records->clear();
    const uint64_t size = log.Size();
    if (start < kHeaderSize || end < kHeaderSize || start > size || end > size) return ERR_BAD_FORMAT;
    uint64_t at = start;
    // A log whose start lies behind its end has wrapped: its oldest records
    // run from start to a wrap mark (or the end of the file), the newer
    // ones from the first record place to end.
    bool oldLap = start > end;
    // The walk ends only when it reaches end after the old lap. For start 500, end 200 in a
    // 700-byte file, records run from 500 until a wrap mark or until fewer than two bytes remain,
    // then from the first record place up to 200.
    while (oldLap || at != end) {
        uint32_t length = 0;
        const LengthAt what = ReadLength(log, at, &length);
        // In the old lap, a wrap mark or a place too near the end of the file to hold a length
        // ends the lap and moves the walk to the first record place.
        if (oldLap && what != LengthAt::kRecord) {
            oldLap = false;
            at = kHeaderSize;
            continue;
        }
        if (what != LengthAt::kRecord || length < kRecordHeader) return ERR_BAD_FORMAT;
        const uint64_t limit = oldLap ? size : end;
        // Records of the old lap may run to the end of the file; those of the newer lap must stop
        // by end, so stepping over end is a format error rather than an endless walk.
        if (at + length > limit) return ERR_BAD_FORMAT;
        records->push_back({static_cast<uint32_t>(at), length});
        at += length;
    }
    return 0;
}

// Unlike VEXALogWriteByte, this keeps writing until every byte is written, retrying EINTR, and
// fails on an error or a zero-byte write.
bool WriteAt(int fd, uint64_t offset, const void *buffer, size_t count) {
    const auto *p = static_cast<const char *>(buffer);
    while (count > 0) {
        const ssize_t cb = pwrite(fd, p, count, static_cast<off_t>(offset));
        if (cb < 0 && errno == EINTR) continue;
        if (cb <= 0) {
            VLIBSyslog(LOG_ERR, "VEXALogWriteByte(): write() error!, input count is [%d]", static_cast<int>(count));
            return false;
        }
        p += cb;
        offset += static_cast<uint64_t>(cb);
        count -= static_cast<size_t>(cb);
    }
    return true;
}

bool WriteStart(int fd, uint32_t start) {
    unsigned char bytes[4];
    Put32(bytes, start);
    // The start is synced right after it is written, so it is durable before the records it drops
    // are overwritten.
    return WriteAt(fd, kStartOffset, bytes, sizeof bytes) && fdatasync(fd) == 0;
}

bool WriteEnd(int fd, uint32_t end) {
    unsigned char bytes[4];
    Put32(bytes, end);
    // The sync comes first, so the record's bytes reach disk before the end describes them; the
    // end itself is not synced here.
    return fdatasync(fd) == 0 && WriteAt(fd, kEndOffset, bytes, sizeof bytes);
}

bool WriteFreshHeader(int fd) {
    // The four magic letters begin the header and bytes 4 to 7 stay zero.
    unsigned char header[kHeaderSize] = {'V', 'E', 'X', 'A'};
    Put32(header + kStartOffset, kHeaderSize);
    Put32(header + kEndOffset, kHeaderSize);
    return WriteAt(fd, 0, header, sizeof header);
}

bool LockLog(int fd) {
    const struct timespec pause = {0, kLockPauseNs};
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Each try is non-blocking. EWOULDBLOCK and EINTR lead to a pause and another try; any
        // other error gives false at once.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        nanosleep(&pause, nullptr);
    }
    return false;
}

} // namespace vexa::eventlog
