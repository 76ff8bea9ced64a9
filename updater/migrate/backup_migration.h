// The backup configuration migrations that run before flashing: the USB
// backup of old firmware becomes a local backup set, the network backup
// sets are rewritten and their configuration backup files moved.
#ifndef UPDATER_BACKUP_MIGRATION_H
#define UPDATER_BACKUP_MIGRATION_H

#ifdef __cplusplus
extern "C" {
#endif

// The USB backup's keys of the main settings file and its crontab line
// become the local backup set "MyBackupSet" (installed builds up to 681),
// unless the local backup set file exists already and no earlier run of
// this migration was cut (its record): such a run is completed, each
// effect checked on its own.
void UPDTMigrateUsbBackup(void);
// Every network backup set backs up the folder named after it (installed
// builds up to 770); then UPDTMoveConfigBackupFiles.
void UPDTMigrateNetBackup(void);
// Each folder of "/var/services/NetBackup" keeps its "configbackup.dss"
// in its "@app" folder.
void UPDTMoveConfigBackupFiles(void);

#ifdef __cplusplus
}
#endif

#endif
