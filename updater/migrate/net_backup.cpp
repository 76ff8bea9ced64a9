// The network backup sets of old firmware: each set backs up the folder
// named after it, and the configuration backup file of each folder on the
// backup server moves into the folder's "@app".
#include "migrate/backup_migration.h"
#include "updater.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#define MIGRATE_LOG(format, ...) VLIBSyslog(LOG_ERR, "%s:%d " format, "updater", __LINE__, ##__VA_ARGS__)

namespace {

constexpr const char *kNetBackupDir = "/var/services/NetBackup";
constexpr const char *kConfigBackup = "configbackup.dss";
constexpr const char *kAppDir = "@app";

// Logs a failure with errno as it was.
#define MIGRATE_LOG_ERRNO(error, format, ...) \
    do {                                      \
        errno = (error);                      \
        MIGRATE_LOG(format, ##__VA_ARGS__);   \
    } while (0)

// Owns a descriptor.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Moves FOLDER/configbackup.dss into FOLDER/@app, FOLDER being one entry
// of the backup server's folder (open as dir). Folder names come from
// network users: they reach system calls only, never a shell, and no
// symbolic link is followed, so that the file lands nowhere else.
void MoveConfigBackup(int dir, const char *name) {
    const std::string folder = std::string(kNetBackupDir) + "/" + name;
    const Fd entry{openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (entry.fd < 0) return; // not a folder
    struct stat st;
    if (fstatat(entry.fd, kConfigBackup, &st, AT_SYMLINK_NOFOLLOW) != 0) return;

    const std::string app = folder + "/" + kAppDir;
    if (fstatat(entry.fd, kAppDir, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            MIGRATE_LOG_ERRNO(error, "Failed to stat [%s], errno=[%d/%m]", app.c_str(), error);
            return;
        }
        if (mkdirat(entry.fd, kAppDir, 0777) != 0) {
            const int e = errno;
            MIGRATE_LOG_ERRNO(e, "Failed to mkdir!! szPath=[%s], errno=[%d/%m]", app.c_str(), e);
        } else if (fchmodat(entry.fd, kAppDir, 0777, 0) != 0) {
            const int e = errno;
            MIGRATE_LOG_ERRNO(e, "Failed to chmod!! szPath=[%s], errno=[%d/%m]", app.c_str(), e);
        }
    }
    const Fd appDir{openat(entry.fd, kAppDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (appDir.fd < 0 || renameat(entry.fd, kConfigBackup, appDir.fd, kConfigBackup) != 0) {
        const int error = errno;
        MIGRATE_LOG_ERRNO(error, "Failed to move [%s/%s] to [%s/%s], errno=[%d/%m]", folder.c_str(), kConfigBackup,
                          app.c_str(), kConfigBackup, error);
    }
}

} // namespace

extern "C" void UPDTMoveConfigBackupFiles(void) {
    DIR *dir = opendir(kNetBackupDir);
    if (!dir) return; // no backup server folder
    while (const struct dirent *entry = readdir(dir)) {
        if (std::string_view(entry->d_name) == "." || std::string_view(entry->d_name) == "..") continue;
        MoveConfigBackup(dirfd(dir), entry->d_name);
    }
    closedir(dir);
}

extern "C" void UPDTMigrateNetBackup(void) {
    void **sets = nullptr;
    const int count = VEXABackupConfGetAll(&sets, BACKUP_TYPE_NETBKP);
    if (count < 0) {
        MIGRATE_LOG("VEXABackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], vexaerr=[0x%04X]", VLIBErrGet());
    }
    for (int i = 0; i < count; ++i) {
        auto *set = static_cast<VEXANETBKP *>(sets[i]);
        std::string shares = set->szName;
        set->szShares = shares.data();
        if (VEXANetBkpConfSetOne(set->szName, set) != 0) {
            MIGRATE_LOG("VEXANetBkpConfSetOne() failed!! szOldBkpset=[%s], vexaerr=[0x%04X]", set->szName,
                        VLIBErrGet());
        }
    }
    VEXABackupConfFreeAll(sets, count, BACKUP_TYPE_NETBKP);
    UPDTMoveConfigBackupFiles();
}
