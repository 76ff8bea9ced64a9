// The check of a whole patch plan before the flash is touched. The address
// pass of the plan walks the rows in table order, not in flash order, so
// on some layouts a partition that grows runs into a fixed one, or one
// that follows a shrinking row is moved below the flash; and the resize
// flags rows the package has no image for (a donor, a row it moves) or
// leaves an image larger than its partition (a fixed row never grows).
// Such a plan is refused before the first resize, unlock or erase:
// nothing is changed.
#include "flash.h"

#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

namespace {

// Function name that the check's log texts carry: the check is part of
// the writing of the plan.
constexpr const char *kDoPatch = "UPDTDoPatch";

uint64_t End(const FlashRange &range) { return static_cast<uint64_t>(range.start) + range.size; }

bool Overlap(const FlashRange &a, const FlashRange &b) {
    return a.size != 0 && b.size != 0 && a.start < End(b) && b.start < End(a);
}

// A partition as the plan leaves it: a row of the plan, or a directory
// entry that no row names.
struct Planned {
    const char *name;
    const char *file; // the image file of a plan row, else null
    FlashRange range;
    bool flagged;
};

// A row to be written needs its image in the package, and the image must
// fit the partition the plan gives it: the whole file is written.
bool ImageFits(const Planned &p, const std::string &name) {
    if (!p.file) return true;
    const std::string path = std::string(gUpdate.szWorkDir) + "/" + p.file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VLIBSyslog(LOG_ERR, "%s(%d): plan row [%s] has no image [%s] in the package", kDoPatch, __LINE__, name.c_str(),
                   p.file);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > p.range.size) {
        VLIBSyslog(LOG_ERR, "%s(%d): plan row [%s] image [%s] of 0x%08llX bytes does not fit its size 0x%08X",
                   kDoPatch, __LINE__, name.c_str(), p.file, static_cast<unsigned long long>(st.st_size),
                   p.range.size);
        return false;
    }
    return true;
}

} // namespace

extern "C" int UPDTCheckPatchPlan(const FisEntry *entries, int count) {
    if (!entries || count < 1) return -1;
    // The flash: from the lowest partition of the directory to the end of
    // the highest.
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < count; ++i) {
        const FlashRange range{entries[i].ulFlashAddr, entries[i].ulSize};
        if (range.size == 0) continue;
        low = range.start < low ? range.start : low;
        high = End(range) > high ? End(range) : high;
    }

    Planned planned[UPDT_MAX_PARTITIONS + 64];
    int n = 0;
    const int rows = UPDTPlanRowCount();
    for (int i = 0; i < rows; ++i)
        planned[n++] = {gPatchInfo[i].part, gPatchInfo[i].file, {gPatchInfo[i].start, gPatchInfo[i].size},
                        gPatchInfo[i].fneedupdate};
    for (int i = 0; i < count && n < static_cast<int>(std::size(planned)); ++i) {
        bool inPlan = false;
        for (int r = 0; r < rows && !inPlan; ++r) inPlan = UPDTFindFisEntry(gPatchInfo[r].part, &entries[i], 1) == 0;
        if (inPlan) continue;
        // Entries outside the plan keep their places; their names stay
        // valid as long as the directory buffer does.
        planned[n++] = {entries[i].szName, nullptr, {entries[i].ulFlashAddr, entries[i].ulSize}, false};
    }

    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const Planned &p = planned[i];
        if (!p.flagged) continue;
        const std::string name(p.name, strnlen(p.name, FIS_NAME_SIZE));
        if (gEraseBlockSize == 0 || p.range.size == 0 || p.range.start % gEraseBlockSize != 0 ||
            p.range.size % gEraseBlockSize != 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): plan row [%s] at 0x%08X size 0x%08X is not whole erase blocks of 0x%X",
                       kDoPatch, __LINE__, name.c_str(), p.range.start, p.range.size, gEraseBlockSize);
            ok = false;
        }
        if (!ImageFits(p, name)) ok = false;
        if (p.range.start < low || End(p.range) > high) {
            VLIBSyslog(LOG_ERR, "%s(%d): plan row [%s] at 0x%08X size 0x%08X lies outside the flash 0x%08llX..0x%08llX",
                       kDoPatch, __LINE__, name.c_str(), p.range.start, p.range.size,
                       static_cast<unsigned long long>(low), static_cast<unsigned long long>(high - 1));
            ok = false;
        }
        for (int j = 0; j < n; ++j) {
            const Planned &q = planned[j];
            // A pair of written rows is named once.
            if (j == i || (q.flagged && j < i) || !Overlap(p.range, q.range)) continue;
            const std::string other(q.name, strnlen(q.name, FIS_NAME_SIZE));
            VLIBSyslog(LOG_ERR, "%s(%d): plan row [%s] at 0x%08X size 0x%08X overlaps [%s] at 0x%08X size 0x%08X",
                       kDoPatch, __LINE__, name.c_str(), p.range.start, p.range.size, other.c_str(), q.range.start,
                       q.range.size);
            ok = false;
        }
    }
    if (!ok) VLIBSyslog(LOG_ERR, "%s(%d): the plan cannot be written; the flash is left as it is", kDoPatch, __LINE__);
    return ok ? 0 : -1;
}
