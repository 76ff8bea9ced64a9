// Event log files are read after crashes and by other programs' writers:
// for any bytes the record walk and the write planner must stay within the
// file. Where the tests' own reader (written from the format alone) finds a
// sound log, the walk must find the same records, and carrying out a write
// plan must leave a sound log that ends with the new record and has grown
// no larger than its maximum (or its size before).
#include "eventlog/eventlog_internal.h"
#include "eventlog_reader.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vexa::eventlog;

// Applies a plan to the bytes the way the writer does.
void Carry(std::string *file, const WritePlan &plan, const std::string &record) {
    const auto put = [file](size_t at, const std::string &bytes) {
        if (file->size() < at + bytes.size()) file->resize(at + bytes.size(), '\0');
        file->replace(at, bytes.size(), bytes);
    };
    unsigned char offsets[8];
    if (plan.reset) {
        Put32(offsets, kHeaderSize);
        Put32(offsets + 4, kHeaderSize);
        put(kStartOffset, std::string(reinterpret_cast<char *>(offsets), 8));
    } else {
        if (plan.wrapMarkAt >= 0) put(static_cast<size_t>(plan.wrapMarkAt), std::string(2, '\0'));
        Put32(offsets, plan.start);
        put(kStartOffset, std::string(reinterpret_cast<char *>(offsets), 4));
    }
    put(plan.position, record);
    Put32(offsets, plan.position + static_cast<uint32_t>(record.size()));
    put(kEndOffset, std::string(reinterpret_cast<char *>(offsets), 4));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // Two bytes choose the record's text length and the maximum size; the
    // rest, behind a magic, is the file.
    const uint32_t textLength = data[0] * 3u;
    std::string file = "VEXA";
    file.append(reinterpret_cast<const char *>(data) + 2, size - 2);
    const uint64_t maxSize = std::max<uint64_t>(file.size(), 64) + data[1] * 4u;

    const MemoryLogBytes bytes(file);
    if (file.size() < kHeaderSize) return 0;
    const auto *h = reinterpret_cast<const unsigned char *>(file.data());
    const uint32_t start = Get32(h + kStartOffset), end = Get32(h + kEndOffset);

    std::vector<RecordSpan> walked;
    const int walk = WalkRecords(bytes, start, end, &walked);
    for (const RecordSpan &r : walked) {
        if (r.offset < kHeaderSize || r.offset + uint64_t{r.length} > file.size()) std::abort();
    }
    eventlog::Log log;
    std::string error;
    const bool sound = eventlog::ParseLog(file, &log, &error);
    if (sound) {
        if (walk != 0 || walked.size() != log.records.size()) std::abort();
        for (size_t i = 0; i < walked.size(); ++i) {
            if (walked[i].offset != log.records[i].offset) std::abort();
        }
    }

    std::string record;
    const std::string text(textLength, 'n');
    const std::string_view texts[6] = {"fuzz", "user", text, "", "", ""};
    if (!BuildRecord(1, 2, 3, texts, &record)) return 0;
    WritePlan plan;
    if (PlanWriteAhead(bytes, start, end, maxSize, static_cast<uint32_t>(record.size()), &plan) != 0) return 0;
    if (plan.position < kHeaderSize || plan.start < kHeaderSize) std::abort();
    // Dropping ahead never moves the record or the wrap mark.
    WritePlan exact;
    if (PlanWrite(bytes, start, end, maxSize, static_cast<uint32_t>(record.size()), &exact) != 0 ||
        exact.position != plan.position || exact.wrapMarkAt != plan.wrapMarkAt || exact.reset != plan.reset) {
        std::abort();
    }
    if (!sound) return 0;
    const uint64_t limit = std::max<uint64_t>(file.size(), maxSize);
    std::string after = file;
    Carry(&after, plan, record);
    eventlog::Log written;
    if (after.size() > limit || !eventlog::ParseLog(after, &written, &error) || written.records.empty() ||
        written.records.back().texts[2] != text) {
        std::abort();
    }
    return 0;
}
