// The updater's flash installation: the RedBoot FIS directory records, the
// MTD device operations, the board's partition map, the patch plan and its
// writing into flash with backup, verification and rollback.
//
// Every record here that crosses to the flash or its driver keeps the
// board's big-endian byte order whatever the host, so a FIS directory read
// or written on a development host has the same bytes as on the board.
#ifndef UPDATER_FLASH_H
#define UPDATER_FLASH_H

#include "updater.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>

// ---- Big-endian fields ------------------------------------------------------

// A u32 stored most significant byte first, with byte alignment so that
// records built from it have exactly the board's layout.
struct BeU32 {
    uint8_t b[4];

    constexpr uint32_t Get() const {
        return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
    }
    constexpr void Set(uint32_t value) {
        b[0] = static_cast<uint8_t>(value >> 24);
        b[1] = static_cast<uint8_t>(value >> 16);
        b[2] = static_cast<uint8_t>(value >> 8);
        b[3] = static_cast<uint8_t>(value);
    }
    constexpr operator uint32_t() const { return Get(); }
    constexpr BeU32 &operator=(uint32_t value) {
        Set(value);
        return *this;
    }
};
static_assert(sizeof(BeU32) == 4 && alignof(BeU32) == 1);

// ---- Records -------------------------------------------------------------------

#define FIS_NAME_SIZE 16

// One entry of RedBoot's FIS directory. The directory is a sequence of
// these; the first entry whose first byte is 0xFF (erased flash) ends it.
// The name is NUL-padded and fills all 16 bytes when it is 16 characters
// long: read it with FisEntryName().
struct FisEntry {
    char szName[FIS_NAME_SIZE];
    BeU32 ulFlashAddr;  // flash address of the partition
    BeU32 ulMemAddr;    // memory load address
    BeU32 ulSize;       // partition size in bytes
    BeU32 ulEntryPoint;
    BeU32 ulDataLength; // bytes of image data in the partition
    uint8_t abUnused[212];
    BeU32 ulDescCksum;
    BeU32 ulFileCksum;
};
static_assert(sizeof(FisEntry) == 256);
static_assert(offsetof(FisEntry, ulFlashAddr) == 16 && offsetof(FisEntry, ulMemAddr) == 20 &&
              offsetof(FisEntry, ulSize) == 24 && offsetof(FisEntry, ulEntryPoint) == 28 &&
              offsetof(FisEntry, ulDataLength) == 32 && offsetof(FisEntry, abUnused) == 36 &&
              offsetof(FisEntry, ulDescCksum) == 248 && offsetof(FisEntry, ulFileCksum) == 252);

#define FIS_ENTRY_SIZE 256
// First byte of an erased entry: the end of the directory.
#define FIS_END_MARK 0xFF

// The argument of the FIS entry request: the driver rewrites the directory
// entry of that name. At most 15 characters of the name and a NUL.
struct FisEntryUpdate {
    char szName[FIS_NAME_SIZE];
    BeU32 ulFlashAddr;
    BeU32 ulSize;
    BeU32 ulDataLength;
};
static_assert(sizeof(FisEntryUpdate) == 28);
static_assert(offsetof(FisEntryUpdate, ulFlashAddr) == 16 && offsetof(FisEntryUpdate, ulSize) == 20 &&
              offsetof(FisEntryUpdate, ulDataLength) == 24);

// The argument of the resize request: the partition's new place and size.
struct MtdPartitionRange {
    BeU32 ulFlashAddr;
    BeU32 ulSize;
};
static_assert(sizeof(MtdPartitionRange) == 8);

// Bytes of the kernel's device information record (struct mtd_info_user).
#define MTD_INFO_SIZE 32

// ---- Driver requests and system calls -------------------------------------------

// Standard MTD requests (type 'M').
#define MTD_REQ_MEMGETINFO 0x40204D01UL // read, struct mtd_info_user
#define MTD_REQ_MEMERASE   0x80084D02UL // write, erase range (start, length)
#define MTD_REQ_MEMLOCK    0x80084D05UL // write, erase range
#define MTD_REQ_MEMUNLOCK  0x80084D06UL // write, erase range
// The appliance driver's own requests.
#define MTD_REQ_RESIZE     0x80084D16UL // write, MtdPartitionRange
#define MTD_REQ_FIS_ENTRY  0x801C4D17UL // write, FisEntryUpdate
// The alternate flash's requests (on /dev/mtd0).
#define MTD_REQ_MSYS_FORMAT     0x80044D18UL // write, the unit count
#define MTD_REQ_MSYS_PARTITION  0x80044D19UL // write, pointer to 8 unit counts
#define MTD_REQ_MSYS_PART_TABLE 0x40044D1AUL // read, pointer to 8 (size, data length) pairs

// The appliance kernel's system calls.
#define SYS_VEXA_FLASH_KIND    401 // pointer to a u32; bit 0 set: alternate flash
#define SYS_VEXA_DRIVER_BUFFER 405 // 1 reserves, 0 releases the flash driver buffer
#define VEXA_FLASH_KIND_MSYS   0x1

// ---- Partition map and patch plan ---------------------------------------------------

// Most partitions of a board; the tables have one more row that ends them.
#define UPDT_MAX_PARTITIONS 8
#define UPDT_PARTITIONS_STANDARD 8
#define UPDT_PARTITIONS_JUNIOR 6

#define UPDT_BACKUP_DIR "b@ckup"
// Files of the backup directory besides the partition copies: the FIS
// directory as read before the update (the entries, 256 bytes each) and
// the marker of a complete backup, written last.
#define UPDT_BACKUP_FIS_FILE "fis_directory"
#define UPDT_BACKUP_MARKER   "complete"

// Chunk sizes of the flash transfers.
#define UPDT_COPY_CHUNK     16384
#define UPDT_VERIFY_CHUNK   8192
#define UPDT_BACKUP_BLOCK   16384
#define UPDT_ROLLBACK_BLOCK 131072
// Erase, write and verify attempts per partition.
#define UPDT_WRITE_ATTEMPTS 3

// One row of the partition map: FIS directory name and its MTD device. The
// map ends with a row whose name is null.
struct PartitionMapEntry {
    const char *szName;
    const char *szDevice;
};

// One row of the patch plan. The plan ends with a row whose part is null.
struct PATCHINFO {
    const char *part;  // FIS directory name of the partition
    const char *file;  // image file, relative to the work directory
    uint32_t start;    // flash address of the partition
    uint32_t datalen;  // bytes of image data
    uint32_t size;     // partition size in bytes
    int balance;       // erase blocks to spare (negative: missing)
    int ndelta;        // change of the partition size in erase blocks
    bool fneedupdate;  // the partition is to be written
};

// The board's tables, filled by UPDTSelectBoardTables.
extern PartitionMapEntry gPartitionMap[UPDT_MAX_PARTITIONS + 1];
extern PATCHINFO gPatchInfo[UPDT_MAX_PARTITIONS + 1];
// Erase block size of the FIS directory device; set by UPDTInitPatchInfo.
extern uint32_t gEraseBlockSize;
// Bytes of flash from the first image partition to the end of the FIS
// directory; set by UPDTInitPatchInfo.
extern uint32_t gFlashSpan;
// Rows of gPatchInfo that this run may have changed on the flash: resized,
// unlocked, erased, written or given a new FIS entry (and, when it resumes
// an interrupted update, the rows that differ from their backup). The
// rollback restores these rows only; cleared when a plan is built.
extern bool gPatchTouched[UPDT_MAX_PARTITIONS + 1];
// Bytes of the current write pass (written and verified) and bytes done so
// far; they drive the progress percentage.
extern uint64_t gTransferTotal;
extern uint64_t gTransferDone;

// The name of a FIS directory entry (at most 16 characters, no NUL).
inline std::string_view FisEntryName(const FisEntry &entry) {
    size_t length = 0;
    while (length < FIS_NAME_SIZE && entry.szName[length] != '\0') ++length;
    return {entry.szName, length};
}

// Rows of gPatchInfo: up to the partition count, before the row that ends
// the plan.
int UPDTPlanRowCount();

// Blocks of BLOCK_SIZE bytes that LENGTH bytes take, rounded up.
inline uint64_t UPDTBlocksFor(uint32_t length, uint32_t blockSize) {
    return (static_cast<uint64_t>(length) + blockSize - 1) / blockSize;
}

// Fills plan ROW from its partition's ENTRY and the package: the image's
// length and the update flag when the work directory holds the row's image
// file (else the entry's data length, the missing file logged on behalf of
// CALLER), the entry's place and size, and the balance in blocks of
// BLOCK_SIZE bytes. Returns the blocks the row's data takes.
uint64_t UPDTFillPlanRow(PATCHINFO &row, const FisEntry &entry, uint32_t blockSize, const char *caller);

// Index of the first entry named NAME (letter case ignored), or -1; logs
// nothing.
int UPDTFindFisEntry(const char *name, const FisEntry *entries, int count);

// A FIS entry update with the name cut to 15 characters.
FisEntryUpdate FisEntryUpdateMake(const char *name, uint32_t flashAddr, uint32_t size, uint32_t dataLength);

// An order in which to move N partitions from the ranges FROM to the ranges
// TO one at a time, so that no partition is ever placed over the current
// range of another one. ORDER receives the N indexes.
struct FlashRange {
    uint32_t start;
    uint32_t size;
};
void UPDTOrderRangeMoves(const FlashRange *from, const FlashRange *to, int n, int *order);
// Moves the N partitions of DEVICES from FROM to TO with the resize
// request, in the order of UPDTOrderRangeMoves. A move the driver refuses
// (the partition it would cover has not moved yet, because FROM is not
// where the partitions really are after an interrupted update) waits for
// the others and is tried again while that makes progress. False when a
// move could not be made.
bool UPDTMoveRanges(const char *const *devices, const FlashRange *from, const FlashRange *to, int n);

extern "C" {

// ---- MTD device operations ------------------------------------------------------
int VEXAMTDErasePartition(const char *path);
int VEXAMTDGetDeviceInfo(const char *path, void *info, int length);
// Number of directory entries; total receives their bytes. A null buffer
// with length 0 only counts.
int VEXAMTDGetPartitionInfo(const char *path, void *buffer, int length, int *total);
int VEXAMTDModifyFISEntry(const char *path, const FisEntryUpdate *entry);
int VEXAMTDModifyPartitionSize(const char *path, uint32_t address, uint32_t size);
int VEXAMTDILock(const char *path, int lock);
int VEXAMTDLockPartition(const char *path);
int VEXAMTDUnlockPartition(const char *path);
int VEXAMTDIsMSys(void);

// ---- Board tables and patch plan -------------------------------------------------
// Copies the board kind's partition map and plan rows (names set, numbers
// zero) into gPartitionMap and gPatchInfo, sets gszDevMtdPartition and the
// partition count of gUpdate.
void UPDTSelectBoardTables(int junior);
const char *SzUPDTGetDeviceByName(const char *name);
int GetIdxByName(const char *name, const FisEntry *entries, int count);
int UPDTIsFixedPartition(const char *name);
int UPDTAnyNegativeBalance(const PATCHINFO *plan, int count);
int UPDTInitPatchInfo(const FisEntry *entries, int count);
// The plan arithmetic of UPDTInitPatchInfo for a known erase block size.
int UPDTBuildPatchPlan(const FisEntry *entries, int count, uint32_t eraseBlockSize);
int ErrUPDTAdjustPartitionSize(PATCHINFO *plan, int count);

// ---- Backup, write, verify, rollback ------------------------------------------------
int UPDTBackupOldPartition(const FisEntry *entries, int count);
int UPDTDoPatch(const FisEntry *entries, int count);
int UPDTCopyFile(const char *source, const char *target, uint64_t size, int chunk);
int UPDTVerifyFile(const char *file, const char *device, uint64_t size, int chunk);
int UPDTRollBack(const FisEntry *entries, int count);
// Checks the adjusted plan against the flash before anything is changed:
// every row to be written lies inside the flash that ENTRIES (the FIS
// directory the plan was made from) spans, is made of whole erase blocks,
// overlaps no other partition's planned range and has its image in the
// package, no larger than the planned size. Logs every fault; 0 or -1.
int UPDTCheckPatchPlan(const FisEntry *entries, int count);

// ---- Resuming an interrupted update ------------------------------------------------
// 1 when the backup directory holds a complete backup: its marker, written
// after every copy and the saved FIS directory were on disk.
int UPDTBackupIsComplete(void);
// The FIS directory saved in a complete backup, in a buffer the caller
// frees; -1 (logged) when it is missing, damaged, or a copy it names is.
int UPDTLoadBackupDirectory(FisEntry **entries, int *count);
// Marks in gPatchTouched every plan row whose partition no longer matches
// its copy in the backup (its bytes or its size), or cannot be compared.
void UPDTMarkRowsChangedSinceBackup(const FisEntry *entries, int count);
// Writes the saved directory ENTRIES (of a complete backup) back to the
// FIS directory device when the directory there cannot serve a resumed
// run: it cannot be read or lacks an entry of one of their partitions (an
// update was cut after it erased the directory). A directory that serves
// is left as it is. 0, or -1 (logged) when no usable directory could be
// written.
int UPDTRepairLiveDirectory(const FisEntry *entries, int count);
// 1 when a group update must not run (logged, with the reason in the
// message file): an interrupted update left a complete backup, which only
// a resumed update completes or rolls back; else 0.
int UPDTGroupUpdateRefused(void);
// Removes the marker (and syncs the directory), so that a backup being
// removed is never taken for a complete one; 0 or -1.
int UPDTBackupMarkerRemove(void);
int RecoverFISDirTable_K310Plus_V284(void);

} // extern "C"

// ---- Helpers of the flash modules ----------------------------------------------

namespace flash {

// Owns a descriptor and closes it (0 is a valid descriptor).
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { Close(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error.
    bool Close() {
        if (fd_ < 0) return true;
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads size bytes, going on after short reads until the file ends; the
// bytes read or -1.
ssize_t ReadFully(int fd, void *buffer, size_t size);
// Writes all size bytes, going on after short writes. A write that takes
// nothing (a full device) fails with ENOSPC.
bool WriteFully(int fd, const void *buffer, size_t size);
// The whole content of the file or device PATH, when it is read without
// error and holds fewer than LIMIT bytes.
bool ReadWhole(const std::string &path, std::string *bytes, size_t limit);

} // namespace flash

// ---- Shell words --------------------------------------------------------------

// TEXT for use between double quotes of a shell command line: the
// characters the shell still interprets there are escaped.
std::string UPDTShellDoubleQuoted(std::string_view text);
// TEXT as one shell word: unchanged when it holds only characters the
// shell takes literally, else in single quotes.
std::string UPDTShellWord(std::string_view text);

#endif
