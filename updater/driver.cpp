// The updater's driver: start-up, the pre-flash checks and the order of all
// update stages, the final report and the cleanup.
#include "flash/flash.h"
#include "flash/msys.h"
#include "migrate/backup_migration.h"
#include "migrate/config_migration.h"
#include "migrate/data_upgrade.h"
#include "migrate/service_migration.h"
#include "updater.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>

char gszDevMtdPartition[16];
UpdateState gUpdate;

namespace {

// Function name that the driver's "%s(%d)" log texts carry.
constexpr const char *kMain = "main";

constexpr const char *kDefaultVolume = "/volume1";
constexpr const char *kWorkDirOnVolume = "%s/upd@te";
constexpr const char *kInitrd = "/initrd";
constexpr const char *kArchive = "hda1.tgz";
constexpr const char *kArchiveOnVolume = "VexaUpgrade.tar.gz";
constexpr const char *kBackupDir = "b@ckup";

// The appliance kernel's call that reserves (1) or releases (0) the flash
// driver's buffer; kernels without it answer ENOSYS.
constexpr long kSysDriverBuffer = 405;
// Longest uptime, in seconds, at which an old installation may be updated
// without a reboot.
constexpr long kMaxUptimeWithoutReboot = 300;

// The start script of the database service.
constexpr const char *kDatabaseScript = "/usr/vexa/etc/rc.d/S20pgsql.sh";

void Progress(int percent) { UPDTProgressSet(gUpdate.stage, percent); }

// Runs a shell command whose outcome changes nothing for the update.
void RunUnchecked(const char *command) {
    int status = std::system(command);
    (void)status;
}

void EnterStage(char stage) {
    gUpdate.stage = stage;
    Progress(0);
}

// Takes the board kind's partition map, plan rows and FIS directory
// device.
void SelectBoard() {
    const bool junior = VEXAIsJuniorBoard() == 1;
    UPDTSelectBoardTables(junior ? 1 : 0);
    gUpdate.fJunior = junior;
    if (junior) VLIBSyslog(LOG_ERR, "This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
    else VLIBSyslog(LOG_ERR, "This is not junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
}

// Changes into the package directory: the directory the program was
// started from, or the update directory of the volume for a bare name.
int EnterWorkDir(const char *program) {
    std::string_view path = program ? program : "";
    size_t slash = path.rfind('/');
    int written;
    if (slash == std::string_view::npos) {
        written = std::snprintf(gUpdate.szWorkDir, sizeof gUpdate.szWorkDir, kWorkDirOnVolume, gUpdate.szVolume);
    } else {
        // A program in "/" leaves an empty directory, which cannot be
        // entered: the update never runs from "/", where the removal of
        // the backup directory would name "/b@ckup".
        std::string_view dir = path.substr(0, slash);
        written = std::snprintf(gUpdate.szWorkDir, sizeof gUpdate.szWorkDir, "%.*s", static_cast<int>(dir.size()),
                                dir.data());
    }
    // A directory cut short would be another directory.
    int error = written < 0 || static_cast<size_t>(written) >= sizeof gUpdate.szWorkDir ? ENAMETOOLONG : 0;
    if (error == 0 && chdir(gUpdate.szWorkDir) != 0) error = errno;
    if (error != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to chdir, errno = %d", kMain, __LINE__, error);
        return UPDT_ERR_CHDIR;
    }
    // Keeps the path it changed into when the absolute one does not fit.
    char cwd[sizeof gUpdate.szWorkDir];
    if (getcwd(cwd, sizeof cwd)) std::memcpy(gUpdate.szWorkDir, cwd, sizeof cwd);
    return UPDT_OK;
}

// Turns jumbo frames off and reserves the flash driver's buffer, or, on an
// installation too old for that, makes sure it was rebooted recently.
int PreFlashChecks() {
    if (gUpdate.fDriverBuffer) {
        UPDTEth0MtuLower();
        if (syscall(kSysDriverBuffer, 1L) != 0) {
            int error = errno;
            VLIBSyslog(LOG_ERR, "%s(%d): fail to malloc mtd driver buffer, error = %d", kMain, __LINE__, error);
            if (error != ENOSYS) {
                UPDTMessageSet("Please reboot the system and upgrade immediately.");
                return UPDT_ERR_DRIVER_BUFFER;
            }
        }
    } else if (!gUpdate.fJunior && !gUpdate.fNoInitrd) {
        struct sysinfo info;
        if (sysinfo(&info) != 0 || info.uptime > kMaxUptimeWithoutReboot) {
            UPDTMessageSet("To perform upgrade task, you have to REBOOT your Kelvara first.");
            return UPDT_ERR_REBOOT;
        }
    }
    return UPDT_OK;
}

// The configuration stage: the steps that need the newly flashed system.
// A failed database upgrade keeps the backup (result 21); a failed
// configuration update makes the caller roll the flash back (result 17).
int ConfigurationStage() {
    EnterStage('C');
    if (gUpdate.fGroupUpdate) return UPDT_OK;
    if (gMigration.photoPermissions) UPDTFixPhotoFolderPermissions();
    if (UPDTDatabaseUpgradeNeeded()) {
        if (VLIBProcExec(kDatabaseScript, "start", nullptr, nullptr, nullptr) != 0)
            VLIBSyslog(LOG_ERR, "%s: %d: failed to start postgre database.", "updater", __LINE__);
        if (UPDTUpgradeDatabases() < 0) return UPDT_ERR_MIGRATION;
    }
    if (UPDTUpdateConfig() == -1) return UPDT_ERR_CONFIG;
    return UPDT_OK;
}

// Hands the package archive to the volume and marks a clean shutdown.
void Finish() {
    Progress(100);
    struct stat st;
    if (stat(kArchive, &st) == 0) {
        std::string command = "/bin/mv -f " + UPDTShellWord(std::string(gUpdate.szWorkDir) + "/" + kArchive) + " " +
                              UPDTShellWord(std::string(gUpdate.szVolume) + "/" + kArchiveOnVolume);
        if (UPDTExecute(command.c_str()) != 0)
            VLIBSyslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", kMain, __LINE__, kArchive, gUpdate.szVolume,
                       kArchiveOnVolume);
    }
    // Outside the installed root its file system is mounted first.
    if (gUpdate.fNoInitrd) {
        RunUnchecked(VEXASupportRAID() == 1 ? "mount /dev/md0 /tmpRoot" : "mount /dev/hda1 /tmpRoot");
        RunUnchecked("touch /tmpRoot/.NormalShutdown");
    } else {
        RunUnchecked("touch /.NormalShutdown");
    }
    EnterStage('R');
    const char *done = "Congratulation!! The update has been completed!!";
    VLIBSyslog(LOG_ERR, "%s", done);
    UPDTLogLine(done);
}

void RemoveBackupDir() {
    // The marker goes first: a removal cut short never leaves what looks
    // like a complete backup.
    UPDTBackupMarkerRemove();
    std::string command = "/bin/rm -rf " + UPDTShellWord(std::string(gUpdate.szWorkDir) + "/" + kBackupDir);
    VLIBSyslog(LOG_ERR, "szCmd=[%s]", command.c_str());
    UPDTExecute(command.c_str());
}

struct FreeFis {
    void operator()(FisEntry *entries) const { std::free(entries); }
};

// RedBoot's FIS directory as it was before the update: the plan is built
// from it and the rollback puts it back.
struct FisDirectory {
    std::unique_ptr<FisEntry, FreeFis> entries;
    int count = 0;
};

// The migrations that must run on the old system before it is flashed, in
// their order, each under its flag.
int MigrationsBeforeFlash() {
    if (gUpdate.fFisRepair && RecoverFISDirTable_K310Plus_V284() != 0) return UPDT_ERR_FLASH;
    // Then, each under its migration flag: the FTP passive port range
    // (result 21 on failure), the rsync daemon's configuration and secrets,
    // the smmsp group, the USB backup settings as a local backup set, the
    // network backup settings and the configuration backup files, and the
    // code page keys; their failures are only logged.
    if (gMigration.ftpPassivePorts && UpdateFTPPassivePortRange() < 0) return UPDT_ERR_MIGRATION;
    if (gMigration.rsyncdConf) UpdateRsyncdConf();
    if (gMigration.rsyncdSecrets) CheckAndUpdateRsyncdSecrets();
    if (gMigration.smmspGroup) CheckAndUpdateSmmspGroup();
    if (gMigration.usbBackupToLocal) UPDTMigrateUsbBackup();
    if (gMigration.networkBackup) UPDTMigrateNetBackup();
    if (gMigration.codePageKeys) UPDTMigrateCodepageKeys();
    return UPDT_OK;
}

void LogFisDirectory(const FisDirectory &fis);

// Reads the FIS directory of gszDevMtdPartition: once for its size, then
// into a buffer of that size.
int ReadFisDirectory(FisDirectory &fis) {
    int total = 0;
    if (VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &total) < 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to get partition info", kMain, __LINE__);
        return UPDT_ERR_READ_FIS;
    }
    // An empty directory still gets a buffer, which the second read then
    // refuses as too small to hold anything.
    fis.entries.reset(static_cast<FisEntry *>(std::malloc(total > 0 ? static_cast<size_t>(total) : 1)));
    if (!fis.entries) {
        VLIBSyslog(LOG_ERR, "%s(%d): malloc fail, errno = %d", kMain, __LINE__, errno);
        return UPDT_ERR_NO_SPACE;
    }
    fis.count = VEXAMTDGetPartitionInfo(gszDevMtdPartition, fis.entries.get(), total, &total);
    if (fis.count < 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to get partition info", kMain, __LINE__);
        return UPDT_ERR_READ_FIS;
    }
    LogFisDirectory(fis);
    return UPDT_OK;
}

// Takes the FIS directory saved with the complete backup of an interrupted
// update: the flash may hold anything now, the backup holds what was there
// before it.
int ResumeFisDirectory(FisDirectory &fis) {
    const std::string backupDir = std::string(gUpdate.szWorkDir) + "/" + kBackupDir;
    VLIBSyslog(LOG_ERR, "%s(%d): resume an interrupted update with the complete backup in %s", kMain, __LINE__,
               backupDir.c_str());
    UPDTLogLine("Resume of an interrupted update with the backup it left");
    FisEntry *entries = nullptr;
    if (UPDTLoadBackupDirectory(&entries, &fis.count) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): the complete backup cannot be used; it is kept as it is", kMain, __LINE__);
        return UPDT_ERR_BACKUP;
    }
    fis.entries.reset(entries);
    LogFisDirectory(fis);
    return UPDT_OK;
}

// Logs the directory the plan is made from (step 11.2).
void LogFisDirectory(const FisDirectory &fis) {
    VLIBSyslog(LOG_ERR, "number of partitions = [%d]", fis.count);
    for (int i = 0; i < fis.count; ++i) {
        const FisEntry &entry = fis.entries.get()[i];
        // A name of 16 characters fills its field without a NUL.
        const std::string name(FisEntryName(entry));
        VLIBSyslog(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", name.c_str(),
                   static_cast<unsigned long>(entry.ulFlashAddr.Get()), static_cast<unsigned long>(entry.ulSize.Get()),
                   static_cast<unsigned long>(entry.ulDataLength.Get()));
    }
}

// The flash stage: the FIS directory, the patch plan, the backup of every
// partition (not in a group update) and the writing of the images. A
// result of UPDT_ERR_FLASH means the flash may have been changed.
int FlashStage(FisDirectory &fis) {
    EnterStage('P');
    // A complete backup left by an interrupted update is the only copy of
    // the old partitions: it is kept, and so is the directory saved with it.
    if (gUpdate.fGroupUpdate && UPDTGroupUpdateRefused()) return UPDT_ERR_BACKUP;
    const bool resume = !gUpdate.fGroupUpdate && UPDTBackupIsComplete() == 1;
    if (int result = resume ? ResumeFisDirectory(fis) : ReadFisDirectory(fis); result != UPDT_OK) return result;
    // Every entry request and the next boot need a directory on the flash:
    // the interrupted run may have left it erased.
    if (resume && UPDTRepairLiveDirectory(fis.entries.get(), fis.count) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): the FIS directory cannot be written again; the backup is kept as it is", kMain,
                   __LINE__);
        return UPDT_ERR_READ_FIS;
    }

    Progress(10);
    if (UPDTInitPatchInfo(fis.entries.get(), fis.count) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to initialize patch info ", kMain, __LINE__);
        return UPDT_ERR_PATCH_INFO;
    }
    // What the interrupted run changed is the rollback's to restore.
    if (resume) UPDTMarkRowsChangedSinceBackup(fis.entries.get(), fis.count);

    Progress(20);
    if (!gUpdate.fGroupUpdate && !resume && UPDTBackupOldPartition(fis.entries.get(), fis.count) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to backup old patch info ", kMain, __LINE__);
        return UPDT_ERR_BACKUP;
    }

    Progress(60);
    if (UPDTDoPatch(fis.entries.get(), fis.count) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to patch new binaries!!", kMain, __LINE__);
        return UPDT_ERR_FLASH;
    }
    VLIBSyslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", kMain, __LINE__);
    Progress(100);
    return UPDT_OK;
}

// Puts the old partitions back after a failed write or configuration
// update; a group update has no backup to take them from. False when the
// rollback did not complete.
bool RollBack(const FisDirectory &fis) {
    bool restored = true;
    if (!gUpdate.fGroupUpdate && UPDTRollBack(fis.entries.get(), fis.count) != 0) {
        VLIBSyslog(LOG_ERR, "%s: UPDTRollBack() fail", kMain);
        restored = false;
    }
    VLIBSyslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", kMain, __LINE__);
    return restored;
}

// After a rollback that did not complete the backup is the only copy of
// the old partitions: it stays complete, and the next run resumes from it.
void KeepBackupDir() {
    VLIBSyslog(LOG_ERR, "%s(%d): rollback not completed; the backup in %s/%s is kept for the next update", kMain,
               __LINE__, gUpdate.szWorkDir, kBackupDir);
    UPDTLogLine("Rollback of the flash not completed; the backup is kept for the next update");
}

// Everything from the change into the package directory to the end of the
// update; the caller has opened the starting directory.
int RunUpdate(const char *program) {
    if (int result = EnterWorkDir(program); result != UPDT_OK) return result;
    Progress(10);

    if (!gUpdate.fGroupUpdate) {
        if (int result = ErrUPDTIAnalyze_WholeSystem(); result != UPDT_OK) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to analyze, error = %d", kMain, __LINE__, result);
            return result;
        }
        Progress(100);
    }

    if (int result = PreFlashChecks(); result != UPDT_OK) return result;

    // The alternate flash has a flash stage of its own, from the partition
    // table to the removal of the backup.
    if (VEXAMTDIsMSys() == 1) return UPDTMSysUpdate(&gUpdate.stage);

    if (int result = MigrationsBeforeFlash(); result != UPDT_OK) return result;

    FisDirectory fis;
    int result = FlashStage(fis);
    if (result == UPDT_OK) result = ConfigurationStage();
    if (result == UPDT_OK) {
        Finish();
    } else if (result == UPDT_ERR_FLASH || result == UPDT_ERR_CONFIG) {
        if (!RollBack(fis)) {
            KeepBackupDir();
            return result;
        }
    } else {
        // Nothing was written (or, after a failed database upgrade, the
        // backup is kept).
        return result;
    }
    RemoveBackupDir();
    return result;
}

} // namespace

extern "C" int UPDTMain(int argc, char **argv) {
    gUpdate = UpdateState{};
    gMigration = MigrationFlags{};

    VLIBSyslog(LOG_ERR, "%s(%d): Start of the updater...", kMain, __LINE__);
    UPDTProgressSet(gUpdate.stage, 0);
    UPDTLogInit();
    UPDTLogLine("Start of the update...");
    std::snprintf(gUpdate.szVolume, sizeof gUpdate.szVolume, "%s", kDefaultVolume);

    if (int parsed = UPDTParseOptions(argc, argv); parsed != 0) return parsed > 0 ? 0 : -1;

    SelectBoard();
    struct stat st;
    if (stat(kInitrd, &st) != 0) gUpdate.fNoInitrd = true;

    int result;
    int startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (startDir < 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open current directory. errno=%d", kMain, __LINE__, errno);
        result = UPDT_ERR_OPEN_CWD;
    } else {
        result = RunUpdate(argc > 0 ? argv[0] : nullptr);

        if (gUpdate.fDriverBuffer && syscall(kSysDriverBuffer, 0L) != 0)
            VLIBSyslog(LOG_ERR, "%s(%d): fail to free mtd driver buffer, error = %d", kMain, __LINE__, errno);
        if (fchdir(startDir) != 0) result = UPDT_ERR_RETURN_CWD;
        close(startDir);
    }

    if (result != UPDT_OK) {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", result);
        VLIBSyslog(LOG_ERR, "%s", text);
        UPDTLogLine(text);
    }
    UPDTEth0MtuRestore();
    UPDTProgressSet(gUpdate.stage, -result);
    return result;
}
