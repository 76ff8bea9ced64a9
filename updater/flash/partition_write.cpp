// Writing the patch plan into flash: each planned image is erased, written
// and read back, up to three attempts per partition, and then its FIS
// directory entry is rewritten. The bytes written and verified drive the
// progress from 60 to 100.
#include "flash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <syslog.h>
#include <unistd.h>

uint64_t gTransferTotal;
uint64_t gTransferDone;

namespace {

// The program name that "%s:%d(%s)" texts begin with.
constexpr const char *kProgram = "updater";

struct FreeBuffer {
    void operator()(char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeBuffer>;

// 60 + done x 40 / total. A pass with nothing to transfer stays at 60, and
// a file that grew since the plan was made never takes it past 100.
int TransferPercent() {
    if (gTransferTotal == 0) return 60;
    uint64_t share = gTransferDone * 40 / gTransferTotal;
    if (share > 40) share = 40;
    return 60 + static_cast<int>(share);
}

void ReportTransfer() { UPDTProgressSet('P', TransferPercent()); }

// The progress of one copy or verify: the record is rewritten after a chunk
// only when its text changes, since nothing else writes it meanwhile and the
// same record again tells the reader nothing.
class TransferProgress {
public:
    void Chunk(uint64_t bytes) {
        gTransferDone += bytes;
        const int percent = TransferPercent();
        if (percent == last_) return;
        last_ = percent;
        UPDTProgressSet('P', percent);
    }

private:
    int last_ = -1;
};

void LogFileError(int line, const char *function, const char *what, const char *path, int error) {
    VLIBSyslog(LOG_ERR, "%s:%d(%s) %s [%s] error: (%d) %s.", kProgram, line, function, what, path, error,
               std::strerror(error));
}

Buffer AllocChunk(int line, const char *function, int chunk) {
    Buffer buffer(static_cast<char *>(std::malloc(static_cast<size_t>(chunk))));
    if (!buffer) {
        int error = errno;
        VLIBSyslog(LOG_ERR, "%s:%d(%s) malloc [%d] fail: (%d) %s.", kProgram, line, function, chunk, error,
                   std::strerror(error));
    }
    return buffer;
}

void LogShortTransfer(int line, const char *function, const char *path, uint64_t done, uint64_t size) {
    int error = errno;
    VLIBSyslog(LOG_ERR, "%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.", kProgram, line,
               function, path, static_cast<unsigned long long>(done), static_cast<unsigned long long>(size), error,
               std::strerror(error));
}

// Gives every row to be written its planned place and size. Partitions are
// moved one at a time in an order that never places one over another's
// current range, so a row that grows into space a later row gives up waits
// for that row to move first.
int ResizeRows(const FisEntry *entries, int count, int rows) {
    const char *devices[UPDT_MAX_PARTITIONS];
    FlashRange from[UPDT_MAX_PARTITIONS], to[UPDT_MAX_PARTITIONS];
    int n = 0;
    for (int i = 0; i < rows; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (!row.fneedupdate) continue;
        devices[n] = SzUPDTGetDeviceByName(row.part);
        if (!devices[n]) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to get device path", "UPDTDoPatch", __LINE__);
            return -1;
        }
        const int idx = UPDTFindFisEntry(row.part, entries, count);
        to[n] = {row.start, row.size};
        from[n] = idx < 0 ? to[n] : FlashRange{entries[idx].ulFlashAddr, entries[idx].ulSize};
        // A row that moves or changes size is the rollback's to restore
        // from the first request on.
        if (from[n].start != to[n].start || from[n].size != to[n].size) gPatchTouched[i] = true;
        ++n;
    }
    if (!UPDTMoveRanges(devices, from, to, n)) {
        VLIBSyslog(LOG_ERR, "%s: VEXAMTDModifyPartitionSize() fail", "UPDTDoPatch");
        return -1;
    }
    return 0;
}

// Erase, write and verify of one row; false when an attempt failed.
bool WriteAttempt(const PATCHINFO &row, const char *device, const char *source, int attempt) {
    if (VEXAMTDUnlockPartition(device) != 0) {
        VLIBSyslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTDoPatch", device);
        return false;
    }
    VLIBSyslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", kProgram, __LINE__, "UPDTDoPatch",
               device, attempt, UPDT_WRITE_ATTEMPTS);
    if (VEXAMTDErasePartition(device) != 0) {
        VLIBSyslog(LOG_ERR, "%s: VEXAMTDErasePartition() fail", "UPDTDoPatch");
        return false;
    }
    VLIBSyslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", kProgram, __LINE__, "UPDTDoPatch",
               device, attempt, UPDT_WRITE_ATTEMPTS);
    if (UPDTCopyFile(source, device, row.datalen, UPDT_COPY_CHUNK) != 0) return false;
    VLIBSyslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%d/%d]...", kProgram, __LINE__, "UPDTDoPatch",
               device, attempt, UPDT_WRITE_ATTEMPTS);
    return UPDTVerifyFile(source, device, row.datalen, UPDT_VERIFY_CHUNK) == 0;
}

int WritePlan(const FisEntry *entries, int count) {
    const int rows = UPDTPlanRowCount();
    if (UPDTAnyNegativeBalance(gPatchInfo, rows) == 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", "UPDTDoPatch", __LINE__);
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, rows) == -1) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to resize", "UPDTDoPatch", __LINE__);
            return -1;
        }
    }

    // A plan the flash cannot take is refused before anything changes.
    if (UPDTCheckPatchPlan(entries, count) != 0) return -1;

    // One pass to write, one to verify.
    gTransferTotal = 0;
    for (int i = 0; i < rows; ++i)
        if (gPatchInfo[i].fneedupdate) gTransferTotal += 2 * static_cast<uint64_t>(gPatchInfo[i].datalen);

    if (ResizeRows(entries, count, rows) != 0) return -1;

    uint64_t doneBefore = 0; // bytes of the rows written before this one
    for (int i = 0; i < rows; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (!row.fneedupdate) {
            VLIBSyslog(LOG_ERR, "%s: skip updating [%s]", "UPDTDoPatch", row.part);
            continue;
        }
        const char *device = SzUPDTGetDeviceByName(row.part);
        if (!device) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to get device path", "UPDTDoPatch", __LINE__);
            return -1;
        }
        const std::string source = std::string(gUpdate.szWorkDir) + "/" + row.file;

        gPatchTouched[i] = true;
        bool written = false;
        for (int attempt = 0; attempt < UPDT_WRITE_ATTEMPTS && !written; ++attempt) {
            gTransferDone = doneBefore;
            ReportTransfer();
            written = WriteAttempt(row, device, source.c_str(), attempt);
        }
        if (!written) {
            VLIBSyslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %d counts failed ...", kProgram, __LINE__,
                       "UPDTDoPatch", device, UPDT_WRITE_ATTEMPTS);
            return -1;
        }

        // The directory entry is named as the directory spells it, which
        // may differ from the map in letter case.
        const int idx = UPDTFindFisEntry(row.part, entries, count);
        const std::string name = idx < 0 ? std::string(row.part) : std::string(FisEntryName(entries[idx]));
        const FisEntryUpdate entry = FisEntryUpdateMake(name.c_str(), row.start, row.size, row.datalen);
        if (VEXAMTDModifyFISEntry(gszDevMtdPartition, &entry) != 0) {
            VLIBSyslog(LOG_ERR, "%s: VEXAMTDModifyFISEntry() fail", "UPDTDoPatch");
            return -1;
        }
        VLIBSyslog(LOG_ERR, "%s: Finish updating [%s]", "UPDTDoPatch", row.part);
        doneBefore += 2 * static_cast<uint64_t>(row.datalen);
    }
    return 0;
}

} // namespace

extern "C" {

int UPDTDoPatch(const FisEntry *entries, int count) {
    if (!entries || count < 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    try {
        return WritePlan(entries, count);
    } catch (const std::bad_alloc &) {
        VLIBSyslog(LOG_ERR, "%s(%d): malloc fail", __func__, __LINE__);
        return -1;
    }
}

int UPDTCopyFile(const char *source, const char *target, uint64_t size, int chunk) {
    if (!source || !target || size == 0 || chunk <= 0) return -1;
    flash::Fd in(open(source, O_RDONLY | O_CLOEXEC));
    if (!in) {
        LogFileError(__LINE__, __func__, "open", source, errno);
        return -1;
    }
    flash::Fd out(open(target, O_WRONLY | O_CLOEXEC));
    if (!out) {
        LogFileError(__LINE__, __func__, "open", target, errno);
        return -1;
    }
    Buffer buffer = AllocChunk(__LINE__, __func__, chunk);
    if (!buffer) return -1;

    uint64_t copied = 0;
    TransferProgress progress;
    for (;;) {
        errno = 0;
        ssize_t n = read(in.get(), buffer.get(), static_cast<size_t>(chunk));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            LogFileError(__LINE__, __func__, "read file", source, errno);
            return -1;
        }
        if (!flash::WriteFully(out.get(), buffer.get(), static_cast<size_t>(n))) {
            LogFileError(__LINE__, __func__, "write file", target, errno);
            return -1;
        }
        copied += static_cast<uint64_t>(n);
        progress.Chunk(static_cast<uint64_t>(n));
    }
    // The whole file is written whatever size says; a difference is only
    // worth a note.
    if (copied != size) LogShortTransfer(__LINE__, __func__, source, copied, size);
    if (!out.Close()) {
        LogFileError(__LINE__, __func__, "write file", target, errno);
        return -1;
    }
    return 0;
}

int UPDTVerifyFile(const char *file, const char *device, uint64_t size, int chunk) {
    if (!file || !device || size == 0 || chunk <= 0) return -1;
    flash::Fd image(open(file, O_RDONLY | O_CLOEXEC));
    if (!image) {
        LogFileError(__LINE__, __func__, "open", file, errno);
        return -1;
    }
    flash::Fd dev(open(device, O_RDONLY | O_CLOEXEC));
    if (!dev) {
        LogFileError(__LINE__, __func__, "open", device, errno);
        return -1;
    }
    Buffer expected = AllocChunk(__LINE__, __func__, chunk);
    if (!expected) return -1;
    Buffer actual = AllocChunk(__LINE__, __func__, chunk);
    if (!actual) return -1;

    uint64_t verified = 0;
    TransferProgress progress;
    for (;;) {
        errno = 0;
        ssize_t n = read(image.get(), expected.get(), static_cast<size_t>(chunk));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            LogFileError(__LINE__, __func__, "read file", file, errno);
            return -1;
        }
        errno = 0;
        if (flash::ReadFully(dev.get(), actual.get(), static_cast<size_t>(n)) != n) {
            LogFileError(__LINE__, __func__, "read file", device, errno);
            return -1;
        }
        if (std::memcmp(expected.get(), actual.get(), static_cast<size_t>(n)) != 0) {
            VLIBSyslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX", kProgram, __LINE__,
                       __func__, file, device, static_cast<unsigned long long>(verified));
            return -1;
        }
        verified += static_cast<uint64_t>(n);
        progress.Chunk(static_cast<uint64_t>(n));
    }
    if (verified != size) LogShortTransfer(__LINE__, __func__, file, verified, size);
    return 0;
}

} // extern "C"
