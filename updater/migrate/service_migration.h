// The service settings migrations that run before flashing: the FTP
// passive port window, the rsync daemon's configuration and secrets, the
// mail submission group and the code page keys. Only the FTP port window
// reports failure; the others log theirs and let the update go on.
#ifndef UPDATER_SERVICE_MIGRATION_H
#define UPDATER_SERVICE_MIGRATION_H

#ifdef __cplusplus
extern "C" {
#endif

// Caps the FTP passive port window at 128 ports ("ftphighport" becomes
// "ftplowport" + 127 when wider); 0 when done, -1 when a key could not be
// read or written.
int UpdateFTPPassivePortRange(void);
// "/etc/rsyncd.conf" gets "use chroot = no" after its "lock file =" line
// and mode 0644; "/etc/rsyncd.secrets" mode 0640, user 0, group 25.
void UpdateRsyncdConf(void);
// Every second credential of "/etc/rsyncd.secrets" that is not Base64 text
// yet is stored Base64-encoded; lines without "|" are dropped.
void CheckAndUpdateRsyncdSecrets(void);
// The group "smmsp" of "/etc/group" gets the member "admin".
void CheckAndUpdateSmmspGroup(void);
// A code page number in KEY of "/etc/vexainfo.conf" becomes its
// three-letter language code.
void UPDTConvertCodepageKey(const char *key);
// "codepage" and "codepage_mediaservice" converted, every "codepage_apple"
// line removed.
void UPDTMigrateCodepageKeys(void);

#ifdef __cplusplus
}
#endif

#endif
