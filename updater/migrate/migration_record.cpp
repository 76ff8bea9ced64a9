// The migrations' record of their work under way: one key per migration in
// "/etc/vexaupdate.record", read and written through the library's
// key-value functions.
#include "migrate/migration_record.h"
#include "updater.h"

#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// Prefixes every message with the program name and the line it was logged from.
#define RECORD_LOG(format, ...) VLIBSyslog(LOG_ERR, "%s:%d " format, "updater", __LINE__, ##__VA_ARGS__)

namespace {

// Longest value a key holds: an account name and a word.
constexpr int kValueSize = 128;

} // namespace

int UPDTMigrationRecordGet(const char *key, std::string *value) {
    char text[kValueSize] = "";
    struct stat st;
    // A missing record means there is no key. Any other stat failure is left to the library read,
    // which then reports -1.
    if (stat(SZF_UPDT_MIGRATION_RECORD, &st) != 0 && errno == ENOENT) return 0;
    const int found = VLIBFileGetKeyValue(SZF_UPDT_MIGRATION_RECORD, key, text, sizeof text, 0);
    if (found < 0) {
        RECORD_LOG("VLIBFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], vexaerr=[0x%04X]",
                   SZF_UPDT_MIGRATION_RECORD, key, VLIBErrGet());
        return -1;
    }
    // When there is no such key, VALUE is left untouched.
    if (found == 0) return 0;
    *value = text;
    return 1;
}

bool UPDTMigrationRecordSet(const char *key, const char *value) {
    // Writes KEY with its value quoted (SZ_FMT_KEY_QUOTED_VALUE), and any negative library result
    // counts as a failure.
    if (VLIBFileSetKeyValue(SZF_UPDT_MIGRATION_RECORD, key, value, SZ_FMT_KEY_QUOTED_VALUE) >= 0) return true;
    RECORD_LOG("VLIBFileSetKeyValue() failed!! szFile=[%s], szKey=[%s], vexaerr=[0x%04X]", SZF_UPDT_MIGRATION_RECORD,
               key, VLIBErrGet());
    return false;
}

bool UPDTMigrationRecordRemove(const char *key) {
    struct stat st;
    // Removing from a record that does not exist succeeds, since there is nothing to remove.
    if (stat(SZF_UPDT_MIGRATION_RECORD, &st) != 0 && errno == ENOENT) return true;
    if (VLIBFileRemoveKey(SZF_UPDT_MIGRATION_RECORD, key) < 0) {
        RECORD_LOG("VLIBFileRemoveKey() failed!! szFile=[%s], szKey=[%s], vexaerr=[0x%04X]",
                   SZF_UPDT_MIGRATION_RECORD, key, VLIBErrGet());
        return false;
    }
    // A record left empty by the removal is deleted, so no file remains once the last key is gone.
    if (stat(SZF_UPDT_MIGRATION_RECORD, &st) == 0 && st.st_size == 0) unlink(SZF_UPDT_MIGRATION_RECORD);
    return true;
}
