// The backup of the flash before it is written: a raw copy of the MTD device
// of every FIS directory entry in "b@ckup" inside the work directory, named
// "mtd_" and the entry's name. The rollback puts them back. The copies hold
// the settings partition among others and may lie there after a failed
// update: the folder is root's alone (0700), each file in it 0600, made
// before anything is copied into it.
#include "flash.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

std::string UPDTShellDoubleQuoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (char c : text) {
        // Between double quotes the shell still expands these.
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

std::string UPDTShellWord(std::string_view text) {
    constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:=@%";
    if (!text.empty() && text.find_first_not_of(kPlain) == std::string_view::npos) return std::string(text);
    std::string word = "'";
    for (char c : text) {
        if (c == '\'') word += "'\\''";
        else word += c;
    }
    return word + "'";
}

namespace {

constexpr const char *kBackup = "UPDTBackupOldPartition";
constexpr mode_t kBackupDirMode = 0700;
constexpr mode_t kBackupFileMode = 0600;

// Puts PATH's data on disk; with DATA, writes the file first. Logs a
// failure.
bool SyncFile(const std::string &path, const void *data = nullptr, size_t size = 0) {
    const int flags = data ? O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW : O_RDONLY;
    flash::Fd fd(open(path.c_str(), flags | O_CLOEXEC, kBackupFileMode));
    bool ok = static_cast<bool>(fd) && (!data || flash::WriteFully(fd.get(), data, size)) && fsync(fd.get()) == 0;
    if (ok) ok = fd.Close();
    if (!ok) VLIBSyslog(LOG_ERR, "%s(%d): fail to save [%s], errno = %d", kBackup, __LINE__, path.c_str(), errno);
    return ok;
}

// Makes the backup complete: every copy and the FIS directory it was taken
// with on disk, then the marker, then the directory that holds them, then
// the work folder that holds the backup's own name, so that a power cut
// after the first erase cannot take the backup's name away with it.
bool MarkComplete(const std::string &workDir, const std::string &backupDir, const FisEntry *entries, int count) {
    for (int i = 0; i < count; ++i)
        if (!SyncFile(backupDir + "/mtd_" + std::string(FisEntryName(entries[i])))) return false;
    if (!SyncFile(backupDir + "/" + UPDT_BACKUP_FIS_FILE, entries, static_cast<size_t>(count) * sizeof(FisEntry)) ||
        !SyncFile(backupDir))
        return false;
    static const char kMarker[] = "complete\n";
    return SyncFile(backupDir + "/" + UPDT_BACKUP_MARKER, kMarker, sizeof kMarker - 1) && SyncFile(backupDir) &&
           SyncFile(workDir);
}

int BackupAll(const FisEntry *entries, int count) {
    const std::string backupDir = std::string(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR;
    const std::string fresh =
        "/bin/rm -rf " + UPDTShellWord(backupDir) + "; /bin/mkdir -p " + UPDTShellWord(backupDir);
    VLIBSyslog(LOG_ERR, "szCmd=[%s]", fresh.c_str());
    if (UPDTExecute(fresh.c_str()) != 0) return -1;
    // The folder the shell made, taken only when it is a folder of ours.
    {
        flash::Fd dir(open(backupDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!dir || fstat(dir.get(), &st) != 0 || st.st_uid != geteuid() || fchmod(dir.get(), kBackupDirMode) != 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to make [%s] private, errno = %d", kBackup, __LINE__, backupDir.c_str(),
                       errno);
            return -1;
        }
    }

    for (int i = 0; i < count; ++i) {
        // Only names of the partition map get this far, so the name is
        // plain text on the command line.
        const std::string name(FisEntryName(entries[i]));
        const char *device = SzUPDTGetDeviceByName(name.c_str());
        if (!device) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to get device path", kBackup, __LINE__);
            return -1;
        }
        const std::string command = "/bin/dd if=\"" + UPDTShellDoubleQuoted(device) + "\" of=\"" +
                                    UPDTShellDoubleQuoted(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR + "/mtd_" +
                                    UPDTShellDoubleQuoted(name) + "\" bs=" + std::to_string(UPDT_BACKUP_BLOCK);
        // The copy is made 0600 first; dd writes into it and keeps its mode.
        const std::string copy = backupDir + "/mtd_" + name;
        flash::Fd made(open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kBackupFileMode));
        if (!made || fchmod(made.get(), kBackupFileMode) != 0 || !made.Close()) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to save [%s], errno = %d", kBackup, __LINE__, copy.c_str(), errno);
            return -1;
        }
        VLIBSyslog(LOG_ERR, "%s(%d): command=[%s]", kBackup, __LINE__, command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;
        UPDTProgressSet('P', 30 + 5 * i);
    }
    return MarkComplete(gUpdate.szWorkDir, backupDir, entries, count) ? 0 : -1;
}

} // namespace

extern "C" int UPDTBackupOldPartition(const FisEntry *entries, int count) {
    if (!entries || count < 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    try {
        return BackupAll(entries, count);
    } catch (const std::bad_alloc &) {
        VLIBSyslog(LOG_ERR, "%s(%d): malloc fail", __func__, __LINE__);
        return -1;
    }
}
