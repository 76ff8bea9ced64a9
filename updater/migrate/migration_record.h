// The migrations' own record: what a migration has under way, or has made
// for its own later work, kept across a cut and a reboot until the update
// is started again.
//
// Rules of the record:
// - It is the key-value file "/etc/vexaupdate.record", which only the
//   updater reads and writes; every change goes through the library's safe
//   rewrite (a synced temporary file renamed into place), so a cut leaves
//   the record before or after the change, never a mix.
// - A migration writes its key before the first file it changes and takes
//   nothing for its own earlier work that the record does not name: a run
//   started again completes (or recognises) exactly what the record says.
// - A key whose work is complete is removed; the file goes with its last key.
#ifndef UPDATER_MIGRATION_RECORD_H
#define UPDATER_MIGRATION_RECORD_H

#include <string>

#define SZF_UPDT_MIGRATION_RECORD "/etc/vexaupdate.record"

// The value of KEY: 1 (VALUE set), 0 when there is none, -1 (logged) when
// the record cannot be read.
int UPDTMigrationRecordGet(const char *key, std::string *value);
// Records KEY with VALUE; false (logged) when it could not be written.
bool UPDTMigrationRecordSet(const char *key, const char *value);
// Removes KEY, and the record with its last key; false (logged) on failure.
bool UPDTMigrationRecordRemove(const char *key);

#endif
