// Writing the plan into the alternate flash. A plan whose rows all fit
// writes the rows with images with dd and leaves the others alone. A plan
// that needs more units in a partition takes them from others, formats the
// flash and makes the partitions anew with the plan's sizes; every
// partition is then written: its new image, or its copy from the backup.
// Such a plan is checked whole before the format, since the format
// destroys every partition. A partition without a new image that gives
// units to another gets the part of its copy that fits, when what is cut
// off is erased flash: its data stays whole.
#include "msys.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

namespace {

constexpr const char *kDoPatch = "UPDTMSysDoPatch";

std::string ImagePath(const PATCHINFO &row) { return std::string(gUpdate.szWorkDir) + "/" + row.file; }

std::string BackupCopy(const FisEntry &entry) {
    return std::string(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR + "/mtd_" + std::string(FisEntryName(entry));
}

bool FileSize(const std::string &path, uint64_t *size) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// True when the file at PATH holds only erased flash (0xFF) from FROM on.
bool ErasedFrom(const std::string &path, uint64_t from) {
    flash::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) return false;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[UPDT_MSYS_UNIT_SIZE]);
    for (;;) {
        const ssize_t n = flash::ReadFully(fd.get(), buffer.get(), UPDT_MSYS_UNIT_SIZE);
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t k = 0; k < n; ++k)
            if (buffer[k] != 0xFF) return false;
    }
}

// The plan's units per partition, after the plan was adjusted.
void PlanUnits(int rows, uint32_t *units) {
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) units[i] = i < rows ? UPDTMSysUnits(gPatchInfo[i].size) : 0;
}

// What the format and the writes after it need, checked before the format:
// every partition gets at least one unit, all of them together no more
// than the flash has, and every partition without a new image has its
// backup copy, which fits its new size or exceeds it by erased flash only.
// Logs every fault; false when there is one.
bool PlanFitsFormat(const FisEntry *entries, int rows, const uint32_t *units) {
    bool ok = true;
    uint64_t total = 0;
    for (int i = 0; i < rows; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        total += units[i];
        if (units[i] == 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): partition [%s] would have no unit", kDoPatch, __LINE__, row.part);
            ok = false;
        }
        uint64_t size = 0;
        if (FileSize(ImagePath(row), &size)) continue;
        const std::string copy = BackupCopy(entries[i]);
        if (!FileSize(copy, &size)) {
            VLIBSyslog(LOG_ERR, "%s(%d): partition [%s] has neither an image nor a backup copy [%s]", kDoPatch,
                       __LINE__, row.part, copy.c_str());
            ok = false;
        } else if (size > static_cast<uint64_t>(units[i]) * UPDT_MSYS_UNIT_SIZE &&
                   !ErasedFrom(copy, static_cast<uint64_t>(units[i]) * UPDT_MSYS_UNIT_SIZE)) {
            VLIBSyslog(LOG_ERR, "%s(%d): the backup copy of [%s] (%llu bytes) does not fit its %u units", kDoPatch,
                       __LINE__, row.part, static_cast<unsigned long long>(size), units[i]);
            ok = false;
        }
    }
    if (total > UPDT_MSYS_UNITS) {
        VLIBSyslog(LOG_ERR, "%s(%d): the partitions would take %llu units of %d", kDoPatch, __LINE__,
                   static_cast<unsigned long long>(total), UPDT_MSYS_UNITS);
        ok = false;
    }
    if (!ok) VLIBSyslog(LOG_ERR, "%s(%d): the plan cannot be written; the flash is left as it is", kDoPatch, __LINE__);
    return ok;
}

int WritePlan(const FisEntry *entries, MSysRun &run) {
    const int rows = UPDTPlanRowCount();
    bool repartition = false;
    uint32_t units[UPDT_MSYS_PARTITIONS];
    if (UPDTAnyNegativeBalance(gPatchInfo, rows) == 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", kDoPatch, __LINE__);
        // Without a backup every partition needs its image.
        if (gUpdate.fGroupUpdate) {
            for (int i = 0; i < rows; ++i) {
                const std::string image = ImagePath(gPatchInfo[i]);
                struct stat st;
                if (stat(image.c_str(), &st) != 0) {
                    VLIBSyslog(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", kDoPatch, __LINE__,
                               image.c_str());
                    return -1;
                }
            }
        }
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, rows) == -1) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to resize", kDoPatch, __LINE__);
            return -1;
        }
        repartition = true;
    }
    PlanUnits(rows, units);
    // A fresh plan that needs other partitions formats the flash. A resumed
    // one is made from the table saved with the backup, so it asks for the
    // same partitions as the interrupted run: the flash is formatted only
    // when its partitions are not the plan's (that run was cut before its
    // partition request, or the plan does not re-partition at all but that
    // run's did).
    bool format = repartition;
    if (run.resumed) {
        const bool planned = UPDTMSysCompareLayout(units) == MSysLayout::kSame;
        if (!planned && !repartition)
            VLIBSyslog(LOG_ERR, "%s(%d): the partitions are not those of the plan: re-partition", kDoPatch, __LINE__);
        if (planned && repartition)
            VLIBSyslog(LOG_ERR, "%s(%d): the partitions are those of the plan already: no format", kDoPatch, __LINE__);
        format = !planned;
    }
    if ((format || repartition) && !PlanFitsFormat(entries, rows, units)) return -1;
    if (format) {
        run.touched = true;
        if (UPDTMSysFormat(units, UPDT_MSYS_PARTITIONS) != 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to resize", kDoPatch, __LINE__);
            return -1;
        }
        run.repartitioned = 1;
    } else if (run.resumed) {
        // What the interrupted run left of a partition that is not the
        // plan's (a copy cut short, a partition it had not written yet
        // since its format) is written again.
        UPDTMarkRowsChangedSinceBackup(entries, rows);
    }

    for (int i = 0, progress = 65; i < rows; ++i, progress += 5) {
        const PATCHINFO &row = gPatchInfo[i];
        if (!run.repartitioned && !row.fneedupdate && !(run.resumed && gPatchTouched[i])) {
            VLIBSyslog(LOG_ERR, "%s: skip updating [%s]", kDoPatch, row.part);
            continue;
        }
        std::string source = ImagePath(row);
        uint64_t size = 0;
        if (!FileSize(source, &size)) {
            source = BackupCopy(entries[i]);
            FileSize(source, &size);
        }
        std::string command = "/bin/dd if=\"" + UPDTShellDoubleQuoted(source) + "\" of=\"/dev/mtd" +
                              std::to_string(i) + "\" bs=" + std::to_string(UPDT_MSYS_UNIT_SIZE);
        // A copy longer than its shrunk partition ends in erased flash
        // (checked before the format): only what fits is written.
        const uint32_t rowUnits = UPDTMSysUnits(row.size);
        if (repartition && size > static_cast<uint64_t>(rowUnits) * UPDT_MSYS_UNIT_SIZE)
            command += " count=" + std::to_string(rowUnits);
        VLIBSyslog(LOG_ERR, "szCmd=[%s]", command.c_str());
        run.touched = true;
        if (UPDTExecute(command.c_str()) != 0) return -1;
        UPDTProgressSet('P', progress);
        VLIBSyslog(LOG_ERR, "%s: Finish updating [%s]", kDoPatch, row.part);
    }
    return 0;
}

} // namespace

int UPDTMSysWritePlan(const FisEntry *entries, int count, MSysRun &run) {
    if (!entries || count < 1 || count < UPDTPlanRowCount()) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", kDoPatch, __LINE__);
        return -1;
    }
    try {
        return WritePlan(entries, run);
    } catch (const std::bad_alloc &) {
        VLIBSyslog(LOG_ERR, "%s(%d): malloc fail", kDoPatch, __LINE__);
        return -1;
    }
}

extern "C" int UPDTMSysDoPatch(const FisEntry *entries, int count, int *repartitioned) {
    if (!repartitioned) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    MSysRun run;
    run.repartitioned = *repartitioned;
    const int result = UPDTMSysWritePlan(entries, count, run);
    *repartitioned = run.repartitioned;
    return result;
}
