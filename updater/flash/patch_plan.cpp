// The flash layout and the patch plan: the board's partition map, which
// image goes into which partition, how many erase blocks each needs, and the
// borrowing of erase blocks when an image outgrows its partition.
#include "flash.h"

#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mtd/mtd-user.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

// One slot more than the largest board needs, so a zeroed entry always follows the last real one;
// SzUPDTGetDeviceByName stops at that entry's null name.
PartitionMapEntry gPartitionMap[UPDT_MAX_PARTITIONS + 1];
// Also one slot longer than needed: the zeroed row's null part ends the walk in the address pass
// of ErrUPDTAdjustPartitionSize and caps UPDTPlanRowCount.
PATCHINFO gPatchInfo[UPDT_MAX_PARTITIONS + 1];
// Set by UPDTBuildPatchPlan and used afterwards by the address pass to turn block counts into
// bytes.
uint32_t gEraseBlockSize;
// Bytes from the kernel partition's start to the end of the FIS directory, as UPDTBuildPatchPlan
// computes it.
uint32_t gFlashSpan;
bool gPatchTouched[UPDT_MAX_PARTITIONS + 1];

namespace {

// Index i of a map pairs with index i of the matching rows table, so UPDTSelectBoardTables copies
// both with one counter.
constexpr PartitionMapEntry kStandardMap[] = {
    {"RedBoot", "/dev/mtd0"},        {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"AllLib.tgz", "/dev/mtd3"},     {"vendor", "/dev/mtd4"},         {"vexacfg", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"}, {"FIS Directory", "/dev/mtd7"},
};
constexpr PartitionMapEntry kJuniorMap[] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"},
};
static_assert(std::size(kStandardMap) == UPDT_PARTITIONS_STANDARD && std::size(kJuniorMap) == UPDT_PARTITIONS_JUNIOR);

// Partition name and the package's image file for it.
struct PlanRow {
    const char *part;
    const char *file;
};
constexpr PlanRow kStandardRows[] = {
    {"RedBoot", "RedBoot.msys"}, {"zImage", "zImage"},   {"rd.gz", "rd.bin"},
    {"AllLib.tgz", "AllLib.tgz"}, {"vendor", "vendor"},   {"vexacfg", "vexacfg"},
    {"RedBoot Config", "RedBoot Config"}, {"FIS Directory", "FIS Directory"},
};
constexpr PlanRow kJuniorRows[] = {
    {"RedBoot", "RedBoot.msys"}, {"zImage", "zImage"},   {"rd.gz", "rd.bin"},
    {"vendor", "vendor"},        {"RedBoot Config", "RedBoot Config"}, {"FIS Directory", "FIS Directory"},
};
static_assert(std::size(kStandardRows) == UPDT_PARTITIONS_STANDARD &&
              std::size(kJuniorRows) == UPDT_PARTITIONS_JUNIOR);

// The plan is built on behalf of UPDTInitPatchInfo, whose name its log
// texts carry.
constexpr const char *kInitPatchInfo = "UPDTInitPatchInfo";

constexpr const char *kFisDirectory = "FIS Directory";
constexpr const char *kKernel = "zImage";

// Partitions whose size and place never change.
constexpr const char *kFixedPartitions[] = {"vexacfg", "vendor", "RedBoot Config", "FIS Directory"};

// The view need not be null-terminated, so the length is checked first and the comparison is
// bounded by it; "zImage" therefore does not match "zImage2" or "zIm", and case is ignored.
bool NameIs(std::string_view name, const char *other) {
    return name.size() == std::strlen(other) && strncasecmp(name.data(), other, name.size()) == 0;
}

// Ends are computed in 64 bits so a range at the top of the address space does not wrap: start
// 0xFFFF0000 with size 0x10000 ends at 0x100000000. Ranges are half-open, and an empty range
// overlaps nothing.
bool Overlap(const FlashRange &a, const FlashRange &b) {
    const uint64_t aEnd = static_cast<uint64_t>(a.start) + a.size;
    const uint64_t bEnd = static_cast<uint64_t>(b.start) + b.size;
    return a.size != 0 && b.size != 0 && a.start < bEnd && b.start < aEnd;
}

} // namespace

// Reads the image's length from the work directory and takes the place and size from the directory
// entry. When the image is missing, it keeps the entry's recorded data length and leaves the row
// unflagged. Returns the block count of the data so the caller can total it.
uint64_t UPDTFillPlanRow(PATCHINFO &row, const FisEntry &entry, uint32_t blockSize, const char *caller) {
    // The path is cut short by snprintf rather than overflowing when the work directory name is
    // long.
    char path[sizeof gUpdate.szWorkDir + 64];
    std::snprintf(path, sizeof path, "%s/%s", gUpdate.szWorkDir, row.file);
    struct stat st;
    if (stat(path, &st) == 0) {
        row.datalen = static_cast<uint32_t>(st.st_size);
        row.fneedupdate = true;
    } else {
        VLIBSyslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", caller, __LINE__, row.file);
        row.datalen = entry.ulDataLength;
        row.fneedupdate = false;
    }
    row.start = entry.ulFlashAddr;
    row.size = entry.ulSize;
    row.ndelta = 0;
    const uint64_t nblock = UPDTBlocksFor(row.datalen, blockSize);
    // Whole blocks the partition holds minus blocks its data needs; integer division drops a
    // partial last block. Example: size 0x100000 with 0x10000 blocks gives 16, so if the data
    // needs 17 blocks the balance is −1.
    row.balance = static_cast<int>(static_cast<int64_t>(row.size / blockSize) - static_cast<int64_t>(nblock));
    return nblock;
}

// Counts rows up to the first of three limits: the board's partition count, the table capacity, or
// a row with no part name.
int UPDTPlanRowCount() {
    int rows = 0;
    while (rows < gUpdate.nPartition && rows < UPDT_MAX_PARTITIONS && gPatchInfo[rows].part) ++rows;
    return rows;
}

// Returns the first case-insensitive match by name, or −1 when nothing matches or either pointer
// is null.
int UPDTFindFisEntry(const char *name, const FisEntry *entries, int count) {
    if (!name || !entries) return -1;
    for (int i = 0; i < count; ++i)
        if (NameIs(FisEntryName(entries[i]), name)) return i;
    return -1;
}

// Greedy order for resizing partitions one at a time. Each candidate is tested against the others
// where they stand at that step: moved ones at their new range, the rest at their old one.
// Example: A moves [0,2)→[0,3) and B moves [2,4)→[3,5). A collides with B's old range, but B
// clears A's, so the order is B then A.
void UPDTOrderRangeMoves(const FlashRange *from, const FlashRange *to, int n, int *order) {
    bool moved[UPDT_MAX_PARTITIONS] = {};
    if (n > UPDT_MAX_PARTITIONS) n = UPDT_MAX_PARTITIONS;
    for (int step = 0; step < n; ++step) {
        // The first partition whose new range is clear of where the others
        // are now; when none is (a layout that cannot be reached one move at
        // a time), the first one left, and the driver decides.
        int pick = -1;
        for (int i = 0; i < n && pick < 0; ++i) {
            if (moved[i]) continue;
            bool clear = true;
            for (int j = 0; j < n && clear; ++j)
                if (j != i) clear = !Overlap(to[i], moved[j] ? to[j] : from[j]);
            if (clear) pick = i;
        }
        for (int i = 0; i < n && pick < 0; ++i)
            if (!moved[i]) pick = i;
        // A pick always exists here, because step < n means at least one index is unmoved.
        moved[pick] = true;
        order[step] = pick;
    }
}

// Resizes in the planned order, repeating passes while any resize succeeds. A failed resize is
// retried in the next pass, since another partition may have freed its space by then. Returns true
// only when all n succeeded.
bool UPDTMoveRanges(const char *const *devices, const FlashRange *from, const FlashRange *to, int n) {
    int order[UPDT_MAX_PARTITIONS];
    if (n > UPDT_MAX_PARTITIONS) n = UPDT_MAX_PARTITIONS;
    UPDTOrderRangeMoves(from, to, n, order);
    bool done[UPDT_MAX_PARTITIONS] = {};
    int left = n;
    for (bool progress = true; left > 0 && progress;) {
        progress = false;
        for (int k = 0; k < n; ++k) {
            const int i = order[k];
            if (done[i] || VEXAMTDModifyPartitionSize(devices[i], to[i].start, to[i].size) != 0) continue;
            done[i] = true;
            progress = true;
            --left;
        }
    }
    return left == 0;
}

extern "C" {

// Must run before UPDTInitPatchInfo: the device lookup and the row walks depend on the tables it
// fills. It clears every slot first, so switching from the standard to the junior board leaves no
// stale rows or terminators.
void UPDTSelectBoardTables(int junior) {
    const PartitionMapEntry *map = junior ? kJuniorMap : kStandardMap;
    const PlanRow *rows = junior ? kJuniorRows : kStandardRows;
    const int count = junior ? UPDT_PARTITIONS_JUNIOR : UPDT_PARTITIONS_STANDARD;

    for (auto &row : gPartitionMap) row = PartitionMapEntry{};
    for (auto &row : gPatchInfo) row = PATCHINFO{};
    for (bool &touched : gPatchTouched) touched = false;
    for (int i = 0; i < count; ++i) {
        gPartitionMap[i] = map[i];
        gPatchInfo[i].part = rows[i].part;
        gPatchInfo[i].file = rows[i].file;
    }
    // Points at the FIS Directory's device for the chosen board, the same device its map lists.
    std::snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", junior ? "/dev/mtd5" : "/dev/mtd7");
    gUpdate.nPartition = count;
}

const char *SzUPDTGetDeviceByName(const char *name) {
    if (!name) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    // The walk relies on the zeroed terminator entry that UPDTSelectBoardTables leaves after the
    // last row.
    for (const PartitionMapEntry *row = gPartitionMap; row->szName; ++row)
        if (strcasecmp(row->szName, name) == 0) return row->szDevice;
    VLIBSyslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
    return nullptr;
}

int GetIdxByName(const char *name, const FisEntry *entries, int count) {
    if (!name || !entries) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    const int idx = UPDTFindFisEntry(name, entries, count);
    if (idx < 0) VLIBSyslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
    return idx;
}

int UPDTIsFixedPartition(const char *name) {
    if (!name) return 0;
    for (const char *fixed : kFixedPartitions)
        if (strcasecmp(fixed, name) == 0) return 1;
    return 0;
}

int UPDTAnyNegativeBalance(const PATCHINFO *plan, int count) {
    if (!plan) return 0;
    for (int i = 0; i < count; ++i)
        if (plan[i].balance < 0) return 1;
    return 0;
}

// Fills every plan row from the directory, then refuses the plan if the images need more blocks
// than the span holds. Any row whose partition is missing from the directory fails the whole
// build.
int UPDTBuildPatchPlan(const FisEntry *entries, int count, uint32_t eraseBlockSize) {
    if (!entries || count < 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", kInitPatchInfo, __LINE__);
        return -1;
    }
    for (bool &touched : gPatchTouched) touched = false;
    gEraseBlockSize = eraseBlockSize;
    if (gEraseBlockSize == 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", kInitPatchInfo, __LINE__);
        return -1;
    }

    // The images lie between the kernel's partition and the end of the FIS
    // directory.
    uint32_t ulAddrMtd7 = 0, ulSizeMtd7 = 0, ulAddrMtd0 = 0;
    for (int i = 0; i < count; ++i) {
        std::string_view name = FisEntryName(entries[i]);
        if (NameIs(name, kFisDirectory)) {
            ulAddrMtd7 = entries[i].ulFlashAddr;
            ulSizeMtd7 = entries[i].ulSize;
        } else if (NameIs(name, kKernel)) {
            ulAddrMtd0 = entries[i].ulFlashAddr;
        }
    }
    // The kernel must lie below the FIS directory, or the span would wrap; a zero directory size
    // is refused as well.
    if (!(ulAddrMtd0 < ulAddrMtd7 && ulSizeMtd7 != 0)) {
        VLIBSyslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", kInitPatchInfo, __LINE__,
                   static_cast<unsigned long>(ulAddrMtd7), static_cast<unsigned long>(ulAddrMtd0),
                   static_cast<unsigned long>(ulSizeMtd7));
        VLIBSyslog(LOG_ERR, "%s(%d): flashsize == 0", kInitPatchInfo, __LINE__);
        return -1;
    }
    // Example: kernel at 0xFFC80000 and directory at 0xFFFF0000 with size 0x10000 give 0x370000 +
    // 0x10000 = 0x380000, which is 56 blocks of 0x10000.
    gFlashSpan = ulAddrMtd7 - ulAddrMtd0 + ulSizeMtd7;
    if (gFlashSpan == 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): flashsize == 0", kInitPatchInfo, __LINE__);
        return -1;
    }
    VLIBSyslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", gFlashSpan, gEraseBlockSize);

    uint64_t total = 0;
    for (int i = 0; i < gUpdate.nPartition && i < UPDT_MAX_PARTITIONS && gPatchInfo[i].part; ++i) {
        PATCHINFO &row = gPatchInfo[i];
        const int idx = GetIdxByName(row.part, entries, count);
        if (idx < 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", kInitPatchInfo, __LINE__, i, row.part);
            return -1;
        }
        const uint64_t nblock = UPDTFillPlanRow(row, entries[idx], gEraseBlockSize, kInitPatchInfo);
        VLIBSyslog(LOG_ERR,
                   "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%u] datalen=[0x%08X] nblock[%llu] "
                   "balance[%d] fneedupdate[%d]",
                   row.part, row.file, row.start, row.size, row.datalen, static_cast<unsigned long long>(nblock),
                   row.balance, row.fneedupdate ? 1 : 0);
        total += nblock;
    }

    // The total is compared in whole blocks; with the span above, 57 needed blocks against 56
    // available fails.
    if (total > gFlashSpan / gEraseBlockSize) {
        VLIBSyslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %llu)", kInitPatchInfo, __LINE__,
                   static_cast<unsigned long long>(total));
        return -1;
    }
    return 0;
}

// Takes the erase block size from the FIS Directory's device and hands it to UPDTBuildPatchPlan.
int UPDTInitPatchInfo(const FisEntry *entries, int count) {
    if (!entries || count < 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const char *device = SzUPDTGetDeviceByName(kFisDirectory);
    unsigned char info[MTD_INFO_SIZE];
    if (!device || VEXAMTDGetDeviceInfo(device, info, sizeof info) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    // The kernel's record, in its own byte order.
    uint32_t eraseBlockSize;
    // Copied out of the raw buffer byte by byte, so the field need not be aligned inside it.
    std::memcpy(&eraseBlockSize, info + offsetof(struct mtd_info_user, erasesize), sizeof eraseBlockSize);
    return UPDTBuildPatchPlan(entries, count, eraseBlockSize);
}

// Runs two passes. The first evens out negative balances block by block, taking each block from a
// non-fixed row; each loan is recorded in both rows' ndelta. The second turns the ndelta values
// into new starts and sizes.
int ErrUPDTAdjustPartitionSize(PATCHINFO *plan, int count) {
    if (!plan) return -1;
    // Balance pass: every block a row misses is taken from the movable row
    // with the most to spare.
    for (int i = 0; i < count; ++i) {
        while (plan[i].balance < 0) {
            int best = 0;
            for (int j = 0; j < count; ++j) {
                if (j == i || UPDTIsFixedPartition(plan[j].part)) continue;
                if (plan[j].balance > plan[best].balance) best = j;
            }
            // The best candidate has no block to spare, so the plan is refused. Rows adjusted so
            // far keep their changes.
            if (plan[best].balance <= 0) {
                VLIBSyslog(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            --plan[best].balance;
            --plan[best].ndelta;
            ++plan[i].balance;
            ++plan[i].ndelta;
        }
    }

    // Address pass: rows after a changed row move by the blocks gained or
    // lost before them; every row that moves or changes size is written.
    int64_t shift = 0;
    // Example: zImage gains one block (ndelta +1) and rd.gz lends it (−1). zImage grows 0x10000
    // and shift becomes 1; rd.gz starts 0x10000 later and shrinks 0x10000, and shift returns to 0,
    // so later rows stay put. Fixed rows are skipped even while shift is nonzero.
    for (PATCHINFO *row = plan; row->part; ++row) {
        if (UPDTIsFixedPartition(row->part)) continue;
        // A row before any change that has no change of its own keeps its place and its flag.
        if (shift == 0 && row->ndelta == 0) continue;
        row->start = static_cast<uint32_t>(row->start + shift * gEraseBlockSize);
        row->size = static_cast<uint32_t>(row->size + static_cast<int64_t>(row->ndelta) * gEraseBlockSize);
        row->fneedupdate = true;
        shift += row->ndelta;
    }
    return 0;
}

} // extern "C"
