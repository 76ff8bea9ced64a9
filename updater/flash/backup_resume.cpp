// Starting again after an interrupted update. The backup taken before the
// first write is the only copy of the old partitions, so once it is
// complete (its marker is written last) it is never taken again: a run
// that finds it resumes the update with the FIS directory saved beside it,
// and rolls back to that backup if it fails. The FIS directory on the flash
// must serve the resumed run (the driver finds every entry request's
// partition there, and RedBoot boots from it): when the interrupted run
// left it erased or cut short, the saved one is written back first. The
// marker goes first when the backup is removed. A group update, which
// takes no backup and rolls nothing back, does not run while such a backup
// is pending: it could neither complete nor undo the interrupted update,
// and its end would remove the only copy of partitions that hold neither
// their image nor their old content.
#include "flash.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kLoad = "UPDTLoadBackupDirectory";
// Entries a saved directory may hold: more than RedBoot's directory block
// could, fewer than a damaged file might claim.
constexpr size_t kMaxSavedEntries = 256;

std::string BackupPath(const char *name) {
    return std::string(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR + "/" + name;
}

// True when the device holds exactly the bytes of its backup copy (the
// size included).
bool SameAsBackup(const char *device, const std::string &copy) {
    flash::Fd dev(open(device, O_RDONLY | O_CLOEXEC));
    flash::Fd saved(open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!dev || !saved) return false;
    constexpr size_t kChunk = 65536;
    std::unique_ptr<char[]> a(new (std::nothrow) char[kChunk]), b(new (std::nothrow) char[kChunk]);
    if (!a || !b) return false;
    for (;;) {
        const ssize_t n = flash::ReadFully(dev.get(), a.get(), kChunk);
        const ssize_t m = flash::ReadFully(saved.get(), b.get(), kChunk);
        if (n < 0 || m < 0 || n != m || std::memcmp(a.get(), b.get(), static_cast<size_t>(n)) != 0) return false;
        if (n == 0) return true;
    }
}

constexpr const char *kRepair = "UPDTRepairLiveDirectory";

// Why the directory on the flash cannot serve a run planned from ENTRIES:
// it cannot be read, or lacks the entry of one of their partitions; empty
// when it serves.
std::string LiveDirectoryFault(const FisEntry *entries, int count) {
    int total = 0;
    int live = VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &total);
    std::vector<FisEntry> now(live > 0 ? static_cast<size_t>(live) : 0);
    if (live > 0) live = VEXAMTDGetPartitionInfo(gszDevMtdPartition, now.data(), total, &total);
    if (live < 0) return "cannot be read";
    for (int i = 0; i < count; ++i) {
        const std::string name(FisEntryName(entries[i]));
        if (UPDTFindFisEntry(name.c_str(), now.data(), live) < 0) return "has no entry [" + name + "]";
    }
    return "";
}

// Unlocks, erases and writes the directory device with ENTRIES; the caller
// locks it again whatever happens.
bool RewriteDirectory(const FisEntry *entries, int count) {
    if (VEXAMTDUnlockPartition(gszDevMtdPartition) != 0 || VEXAMTDErasePartition(gszDevMtdPartition) != 0)
        return false;
    flash::Fd fd(open(gszDevMtdPartition, O_WRONLY | O_CLOEXEC));
    return fd && flash::WriteFully(fd.get(), entries, static_cast<size_t>(count) * sizeof(FisEntry)) && fd.Close();
}

} // namespace

extern "C" {

int UPDTBackupIsComplete(void) {
    struct stat st;
    return stat(BackupPath(UPDT_BACKUP_MARKER).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int UPDTLoadBackupDirectory(FisEntry **entries, int *count) try {
    if (!entries || !count) return -1;
    *entries = nullptr;
    *count = 0;
    const std::string path = BackupPath(UPDT_BACKUP_FIS_FILE);
    flash::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open [%s], errno = %d", kLoad, __LINE__, path.c_str(), errno);
        return -1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (st.st_size <= 0 || size % sizeof(FisEntry) != 0 || size / sizeof(FisEntry) > kMaxSavedEntries) {
        VLIBSyslog(LOG_ERR, "%s(%d): [%s] is not a FIS directory (%lld bytes)", kLoad, __LINE__, path.c_str(),
                   static_cast<long long>(st.st_size));
        return -1;
    }
    std::unique_ptr<FisEntry, void (*)(void *)> owner(static_cast<FisEntry *>(std::malloc(size)), std::free);
    FisEntry *buffer = owner.get();
    if (!buffer) {
        VLIBSyslog(LOG_ERR, "%s(%d): malloc fail, errno = %d", kLoad, __LINE__, errno);
        return -1;
    }
    int n = 0;
    bool ok = flash::ReadFully(fd.get(), buffer, size) == static_cast<ssize_t>(size);
    // The entries as the directory was read: up to its end mark.
    while (ok && static_cast<size_t>(n) < size / sizeof(FisEntry) &&
           static_cast<unsigned char>(buffer[n].szName[0]) != FIS_END_MARK)
        ++n;
    if (!ok || n == 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): [%s] is not a FIS directory (%lld bytes)", kLoad, __LINE__, path.c_str(),
                   static_cast<long long>(st.st_size));
        return -1;
    }
    // Every partition of the saved directory must have its copy.
    for (int i = 0; i < n; ++i) {
        const std::string copy = BackupPath(("mtd_" + std::string(FisEntryName(buffer[i]))).c_str());
        if (stat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            VLIBSyslog(LOG_ERR, "%s(%d): the backup has no copy [%s], errno = %d", kLoad, __LINE__, copy.c_str(),
                       errno);
            return -1;
        }
    }
    *entries = owner.release();
    *count = n;
    return 0;
} catch (const std::bad_alloc &) {
    VLIBSyslog(LOG_ERR, "%s(%d): malloc fail", kLoad, __LINE__);
    return -1;
}

void UPDTMarkRowsChangedSinceBackup(const FisEntry *entries, int count) {
    const int rows = UPDTPlanRowCount();
    for (int i = 0; i < rows; ++i) try {
        const int idx = UPDTFindFisEntry(gPatchInfo[i].part, entries, count);
        const char *device = SzUPDTGetDeviceByName(gPatchInfo[i].part);
        if (idx < 0 || !device) {
            gPatchTouched[i] = true;
            continue;
        }
        const std::string copy = BackupPath(("mtd_" + std::string(FisEntryName(entries[idx]))).c_str());
        if (!SameAsBackup(device, copy)) gPatchTouched[i] = true;
    } catch (const std::bad_alloc &) {
        gPatchTouched[i] = true;
    }
}

int UPDTRepairLiveDirectory(const FisEntry *entries, int count) try {
    if (!entries || count < 1) return -1;
    const std::string fault = LiveDirectoryFault(entries, count);
    if (fault.empty()) return 0;
    VLIBSyslog(LOG_ERR, "%s(%d): the FIS directory on %s %s; it is written again from the backup", kRepair, __LINE__,
               gszDevMtdPartition, fault.c_str());
    const bool written = RewriteDirectory(entries, count);
    const int error = written ? 0 : errno;
    VEXAMTDLockPartition(gszDevMtdPartition);
    if (!written || !LiveDirectoryFault(entries, count).empty()) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to write the FIS directory on %s, errno = %d", kRepair, __LINE__,
                   gszDevMtdPartition, error);
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    VLIBSyslog(LOG_ERR, "%s(%d): malloc fail", kRepair, __LINE__);
    return -1;
}

int UPDTGroupUpdateRefused(void) {
    if (UPDTBackupIsComplete() != 1) return 0;
    const std::string backup = std::string(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR;
    VLIBSyslog(LOG_ERR,
               "%s(%d): an interrupted update left its backup in %s; no group update before it is completed, the "
               "backup is kept",
               __func__, __LINE__, backup.c_str());
    UPDTLogLine("An interrupted update is not completed: its backup is kept and the group update is not run");
    UPDTMessageSet("An interrupted update is not completed. Please start the update again to complete it.");
    return 1;
}

int UPDTBackupMarkerRemove(void) {
    const std::string marker = BackupPath(UPDT_BACKUP_MARKER);
    if (unlink(marker.c_str()) != 0) return errno == ENOENT ? 0 : -1;
    flash::Fd dir(open((std::string(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR).c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && fsync(dir.get()) == 0 ? 0 : -1;
}

} // extern "C"
