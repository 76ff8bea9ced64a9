// The application data upgrades that run after flashing: the photo
// folder's index directories and the photo, download and media server
// databases. The database tools, their start script and the media indexer
// are the appliance's own programs; only their command lines are ours, and
// their outcome changes nothing for the update.
#ifndef UPDATER_DATA_UPGRADE_H
#define UPDATER_DATA_UPGRADE_H

#ifdef __cplusplus
extern "C" {
#endif

// Every "@eaDir" directory below the photo share, and everything in it,
// becomes readable, writable and searchable by all.
void UPDTFixPhotoFolderPermissions(void);
// The photo schema and video tables, the media server database, the dumps
// the new database version restores (under the volume), and a full rebuild
// of the media index, each under its migration flag. Always 0.
int UPDTUpgradeDatabases(void);
// 1 when one of the database migrations is selected: the database
// service is started before them.
int UPDTDatabaseUpgradeNeeded(void);

#ifdef __cplusplus
}
#endif

#endif
