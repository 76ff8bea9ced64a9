// The whole flash stage on the alternate flash, from the partition table to
// the removal of the backup: the plan, the backup, the writing, the
// configuration update, the rollback after a failure, and the archive
// handed to the volume whatever the result.
#include "msys.h"

#include "migrate/config_migration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

namespace {

constexpr const char *kUpdate = "UPDTMSysUpdate";
constexpr const char *kArchive = "hda1.tgz";
constexpr const char *kArchiveOnVolume = "VexaUpgrade.tar.gz";

std::string BackupDir() { return std::string(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR; }

// The partition table saved with the complete backup of an interrupted
// update: what the flash held before that update began.
bool LoadSavedTable(FisEntry *entries) {
    VLIBSyslog(LOG_ERR, "%s(%d): resume an interrupted update with the complete backup in %s", kUpdate, __LINE__,
               BackupDir().c_str());
    UPDTLogLine("Resume of an interrupted update with the backup it left");
    FisEntry *saved = nullptr;
    int count = 0;
    const bool loaded = UPDTLoadBackupDirectory(&saved, &count) == 0;
    std::unique_ptr<FisEntry, void (*)(void *)> owner(saved, std::free);
    if (!loaded || count != UPDT_MSYS_PARTITIONS) {
        VLIBSyslog(LOG_ERR, "%s(%d): the complete backup cannot be used; it is kept as it is", kUpdate, __LINE__);
        return false;
    }
    for (int i = 0; i < count; ++i) entries[i] = saved[i];
    return true;
}

void LogTable(const FisEntry *entries, int count) {
    VLIBSyslog(LOG_ERR, "number of partitions = [%d]", count);
    for (int i = 0; i < count; ++i) {
        const std::string name(FisEntryName(entries[i]));
        VLIBSyslog(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", name.c_str(),
                   static_cast<unsigned long>(entries[i].ulFlashAddr.Get()),
                   static_cast<unsigned long>(entries[i].ulSize.Get()),
                   static_cast<unsigned long>(entries[i].ulDataLength.Get()));
    }
}

void MoveArchive() {
    struct stat st;
    const std::string archive = std::string(gUpdate.szWorkDir) + "/" + kArchive;
    if (stat(archive.c_str(), &st) != 0) return;
    const std::string command = "/bin/mv -f " + UPDTShellWord(archive) + " " +
                                UPDTShellWord(std::string(gUpdate.szVolume) + "/" + kArchiveOnVolume);
    if (UPDTExecute(command.c_str()) != 0)
        VLIBSyslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", kUpdate, __LINE__, kArchive, gUpdate.szVolume,
                   kArchiveOnVolume);
}

// Removes the backup; its marker goes first, so that a removal cut short
// never leaves what looks like a complete backup.
void RemoveBackup() {
    UPDTBackupMarkerRemove();
    const std::string command = "/bin/rm -rf " + UPDTShellWord(BackupDir());
    VLIBSyslog(LOG_ERR, "szCmd=[%s]", command.c_str());
    UPDTExecute(command.c_str());
}

// Keeps the backup when the flash was not put back after a failure: it
// holds the only copy of the old partitions.
void KeepBackup() {
    struct stat st;
    if (stat(BackupDir().c_str(), &st) != 0) return;
    VLIBSyslog(LOG_ERR, "%s(%d): the flash was not restored; the backup %s is kept", kUpdate, __LINE__,
               BackupDir().c_str());
    const std::string line = "The flash was not restored; the backup of the old partitions is kept in " + BackupDir();
    UPDTLogLine(line.c_str());
}

} // namespace

extern "C" int UPDTMSysUpdate(char *stage) {
    char ignored = 'P';
    if (!stage) stage = &ignored;
    *stage = 'P';
    UPDTProgressSet(*stage, 0);
    if (gUpdate.fGroupUpdate && UPDTGroupUpdateRefused()) return UPDT_ERR_BACKUP;
    MSysRun run;
    run.resumed = !gUpdate.fGroupUpdate && UPDTBackupIsComplete() == 1;
    run.touched = run.resumed;

    FisEntry entries[UPDT_MSYS_PARTITIONS];
    std::memset(entries, 0, sizeof entries);
    if (run.resumed) {
        if (!LoadSavedTable(entries)) return UPDT_ERR_BACKUP;
    } else if (UPDTMSysGetPartitionInfo(entries) < 0) {
        return UPDT_ERR_READ_FIS;
    }
    LogTable(entries, UPDT_MSYS_PARTITIONS);

    UPDTProgressSet(*stage, 10);
    if (UPDTMSysInitPatchInfo(entries, UPDT_MSYS_PARTITIONS) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to initialize patch info ", kUpdate, __LINE__);
        return UPDT_ERR_PATCH_INFO;
    }

    UPDTProgressSet(*stage, 20);
    if (!gUpdate.fGroupUpdate && !run.resumed && UPDTBackupOldPartition(entries, UPDT_MSYS_PARTITIONS) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to backup old patch info ", kUpdate, __LINE__);
        return UPDT_ERR_BACKUP;
    }

    UPDTProgressSet(*stage, 60);
    int result = UPDT_OK;
    if (UPDTMSysWritePlan(entries, UPDT_MSYS_PARTITIONS, run) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to patch new binaries!!", kUpdate, __LINE__);
        result = UPDT_ERR_FLASH;
    } else {
        VLIBSyslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", kUpdate, __LINE__);
        UPDTProgressSet(*stage, 100);
        *stage = 'C';
        UPDTProgressSet(*stage, 0);
        // The configuration update of the new build; its failure is
        // result 17, rolled back below.
        if (!gUpdate.fGroupUpdate && UPDTUpdateConfig() == -1) result = UPDT_ERR_CONFIG;
    }

    bool rolledBack = false, rollbackFailed = false;
    if (result == UPDT_OK) {
        UPDTProgressSet(*stage, 100);
        *stage = 'R';
        UPDTProgressSet(*stage, 0);
        const char *done = "Congratulation!! The update has been completed!!";
        VLIBSyslog(LOG_ERR, "%s", done);
        UPDTLogLine(done);
    } else {
        // A plan refused before the flash was touched has nothing to put
        // back; a group update has no backup to put back.
        if (!gUpdate.fGroupUpdate && run.touched) {
            rolledBack = true;
            if (UPDTMSysRollBack(entries, UPDT_MSYS_PARTITIONS, run.repartitioned) != 0) {
                VLIBSyslog(LOG_ERR, "%s: UPDTRollBack() fail", kUpdate);
                rollbackFailed = true;
            }
        }
        VLIBSyslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", kUpdate, __LINE__);
    }

    MoveArchive();
    if (rollbackFailed || (result != UPDT_OK && run.repartitioned && !rolledBack)) KeepBackup();
    else RemoveBackup();
    return result;
}
