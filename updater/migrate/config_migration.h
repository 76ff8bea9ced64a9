// The configuration migrations that run after flashing, as one batch
// (UPDTUpdateConfig), each step under its migration flag. Only the first
// seven steps (obsolete files, the system FTP accounts, the writeable
// area's configuration) decide the batch's result; every other step logs
// its failure and the batch goes on. Every step leaves the same files when
// it runs a second time (an update cut off and started again).
#ifndef UPDATER_CONFIG_MIGRATION_H
#define UPDATER_CONFIG_MIGRATION_H

#ifdef __cplusplus
extern "C" {
#endif

// Runs the batch; -1 when one of its first seven steps failed, else 0.
int UPDTUpdateConfig(void);

// A system account NAME with an identifier above 1024 gets a copy under
// the first free name NAME1 .. NAME127 (description, expiry and password
// of the old account, a new identifier, group 100), recorded in the event
// log; the old account stays. Nothing happens when there is no such
// account, or when the copy an earlier run recorded making is complete; a
// recorded copy cut short is completed. 0 or -1.
int UPDTCopyConflictUser(const char *name);

// The system FTP group and accounts "ftp" and "anonymous": user-made ones
// with identifiers above 1024 are copied to free names, missing ones are
// added. 0 or -1.
int UPDTAddSystemFtpAccounts(void);
// 1 when "/etc/shadow" has a line of account NAME, 0 when not, -1 when it
// cannot be read.
int UPDTShadowHasEntry(const char *name);
// Drops the database vacuum and log clean-up lines of "/etc/crontab".
void UPDTCleanCrontab(void);
// "MTUValue" 4074 and 9000 become 4000 and 8000.
void UPDTMigrateOldMtuValue(void);
// "MTUValue" becomes "eth0_mtu"; no "MTUValue" line stays.
void UPDTMigrateMtuValueKey(void);
// "bond0_mtu" takes the value of "eth0_mtu".
void UPDTMigrateBondMtu(void);
// Rewrites "/etc/passwd" with the home directories of user accounts under
// "/var/services/homes".
void UPDTMigratePasswdHomes(void);
// Writes "/etc/vexauser.conf": privilege and mail address of every user
// account.
void UPDTCreateUserPrivilegeFile(void);
// The mail service's system groups and accounts, where missing.
void UPDTAddMailServiceAccounts(void);
// "language", "maillang" and "codepage" back to their defaults where they
// do not suit the unit's sales region.
void UPDTMigrateLanguageKeys(void);

#ifdef __cplusplus
}
#endif

#endif
