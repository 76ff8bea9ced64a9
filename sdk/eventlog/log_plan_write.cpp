// Where the next record of a log goes and which of the oldest records make
// room for it.
//
// Not wrapped (start <= end): the record goes at the end when it leaves two
// bytes before the maximum size for a wrap mark; else a wrap mark goes at
// the end, and records are dropped from the start until more bytes than the
// record's length were dropped, and the record goes to the first record
// place (16). Wrapped (end < start): the record goes at the end when the gap
// up to the start is larger than the record; else records are dropped from
// the start until it is. When the oldest records are used up (a wrap mark,
// or the end of the file), the oldest are those from 16: if the record fits
// between the end and the maximum it goes at the end and records from 16 are
// dropped only while the room left is not larger than the record; else a
// wrap mark goes at the end and the record goes to 16, dropping from there.
// Dropping every record leaves an empty log, and the record goes to 16.
#define VEXA_MODULE "log_plan_write"
#include "eventlog_internal.h"

#include <algorithm>

namespace vexa::eventlog {

namespace {

int Reset(WritePlan *plan) {
    *plan = WritePlan{};
    plan->reset = true;
    return 0;
}

// The length of a whole record at offset that ends by limit, or 0.
uint32_t RecordBefore(const LogBytes &log, uint64_t offset, uint64_t limit) {
    uint32_t length = 0;
    if (ReadLength(log, offset, &length) != LengthAt::kRecord || length < kRecordHeader ||
        offset + length > limit) {
        return 0;
    }
    return length;
}

// The wrap mark goes at the end, unless its two bytes would make the file
// larger than its maximum (and than it is): then fewer than two bytes
// follow the end, which readers take as the wrap as well.
void MarkWrap(uint32_t end, uint64_t maxSize, uint64_t size, WritePlan *plan) {
    if (uint64_t{end} + kWrapMarkSize <= std::max(maxSize, size)) plan->wrapMarkAt = end;
}

} // namespace

int PlanWrite(const LogBytes &log, uint32_t start, uint32_t end, uint64_t maxSize, uint32_t length,
              WritePlan *plan) {
    const uint64_t size = log.Size();
    if (start < kHeaderSize || end < kHeaderSize || start > size || end > size) return ERR_BAD_FORMAT;
    // Never drop a record for one that can never fit.
    if (uint64_t{kHeaderSize} + length + kWrapMarkSize > maxSize) return ERR_NO_SPACE;
    *plan = WritePlan{};
    plan->start = start;
    plan->position = end;
    const int64_t max = static_cast<int64_t>(maxSize);

    if (end >= start) {
        if (max - end - static_cast<int64_t>(kWrapMarkSize) >= length) return 0;
        MarkWrap(end, maxSize, size, plan);
        uint64_t at = start, dropped = 0;
        while (dropped <= length) {
            if (at == end) return Reset(plan);
            const uint32_t n = RecordBefore(log, at, end);
            if (n == 0) return ERR_BAD_FORMAT;
            at += n;
            dropped += n;
        }
        plan->start = static_cast<uint32_t>(at);
        plan->position = kHeaderSize;
        return 0;
    }

    uint64_t at = start;
    int64_t gap = static_cast<int64_t>(start) - end;
    bool oldLapDone = false;
    while (gap <= static_cast<int64_t>(length)) {
        if (!oldLapDone) {
            uint32_t n = 0;
            if (ReadLength(log, at, &n) == LengthAt::kRecord) {
                if (n < kRecordHeader || at + n > size) return ERR_BAD_FORMAT;
                at += n;
                gap += n;
                continue;
            }
            // The oldest lap is used up; the oldest records now run from 16.
            oldLapDone = true;
            if (end == kHeaderSize) return Reset(plan);
            const uint32_t first = RecordBefore(log, kHeaderSize, end);
            if (first == 0) return ERR_BAD_FORMAT;
            if (max - end - static_cast<int64_t>(kWrapMarkSize) < length) {
                MarkWrap(end, maxSize, size, plan);
                plan->position = kHeaderSize;
                at = kHeaderSize + first;
                gap = first;
            } else {
                at = kHeaderSize;
                gap = max - end - kWrapMarkSize;
            }
            continue;
        }
        if (at == end) {
            if (plan->position == kHeaderSize) return Reset(plan);
            break; // nothing left before the record's place: the log holds it alone
        }
        const uint32_t n = RecordBefore(log, at, end);
        if (n == 0) return ERR_BAD_FORMAT;
        at += n;
        gap += n;
    }
    plan->start = static_cast<uint32_t>(at);
    return 0;
}

int PlanWriteAhead(const LogBytes &log, uint32_t start, uint32_t end, uint64_t maxSize, uint32_t length,
                   WritePlan *plan) {
    if (const int code = PlanWrite(log, start, end, maxSize, length, plan)) return code;
    if (plan->reset || plan->start == start) return 0;
    const uint64_t ahead = uint64_t{length} + maxSize / kDropAheadDivisor;
    WritePlan further;
    if (ahead > UINT32_MAX ||
        PlanWrite(log, start, end, maxSize, static_cast<uint32_t>(ahead), &further) != 0 || further.reset ||
        further.position != plan->position || further.wrapMarkAt != plan->wrapMarkAt) {
        return 0;
    }
    *plan = further;
    return 0;
}

} // namespace vexa::eventlog
