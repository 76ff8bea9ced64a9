// The USB backup of old firmware, kept in keys of the main settings file
// and run by its own crontab command, becomes the local backup set
// "MyBackupSet" with the same shares, result and schedule. Its three
// effects (the set, the old keys gone, the schedule moved) are made in
// three files: the migration's record names the work under way from
// before the first of them until the last is done, and a run started again
// after a cut checks and completes each effect on its own.
#include "migrate/backup_migration.h"
#include "migrate/migration_record.h"
#include "updater.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#define MIGRATE_LOG(format, ...) VLIBSyslog(LOG_ERR, "%s:%d " format, "updater", __LINE__, ##__VA_ARGS__)

namespace {

constexpr const char *kSetName = "MyBackupSet";
// Key of the migration's record while its work is under way.
constexpr const char *kRecordKey = "usb_backup_to_local";
constexpr const char *kDestShare = "usbbackup";
constexpr const char *kUsbBackupCommand = "/usr/vexa/bin/vexausbbkp";
constexpr const char *kLocalBackupCommand = "/usr/vexa/bin/vexalocalbkp";
// Bytes of the shares text per share the board may have.
constexpr int kShareTextPerShare = 493;
constexpr int kUsbIdSize = 28;
constexpr int kUsbResultSize = 64;
constexpr int kShareListSize = 512;

// Reads a key into a buffer of the given size ("" when absent); false
// (logged) when the read fails, or the key is absent and required.
bool ReadKey(const char *path, const char *key, char *value, int size, bool required = false) {
    value[0] = '\0';
    const int found = VLIBFileGetKeyValue(path, key, value, size, 0);
    if (found < 0 || (found == 0 && required)) {
        MIGRATE_LOG("VLIBFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], vexaerr=[0x%04X]", path, key,
                    VLIBErrGet());
        return false;
    }
    return true;
}

struct FreeBuffer {
    char *p = nullptr;
    ~FreeBuffer() { std::free(p); }
};

// The board's ordinary shares joined with ","; false (logged) on failure.
bool LocalShares(FreeBuffer *buffer, int *size) {
    SzList *list = PslVLIBSzListAlloc(kShareListSize);
    if (!list) {
        MIGRATE_LOG("Out of memory!! size=[%d]", kShareListSize);
        return false;
    }
    bool ok = VEXAShareEnum(&list, SHARE_KIND_NORMAL) >= 0;
    if (!ok) MIGRATE_LOG("Fail to enum local shares!! vexaerr=[0x%04X]", VLIBErrGet());
    // A board without shares backs up none.
    if (ok && list->nItem > 0) {
        std::vector<const char *> names;
        for (int i = 0; i < list->nItem; ++i) names.push_back(SzVLIBSzListGet(list, i));
        ok = VLIBStrJoin(names.data(), list->nItem, ",", &buffer->p, size) == 0;
        if (!ok) MIGRATE_LOG("VLIBStrJoin() failed!! vexaerr=[0x%04X]", VLIBErrGet());
    }
    VLIBSzListFree(list);
    return ok;
}

// "2009/01/02 03:04" from an identifier beginning "20090102030405-"; ""
// when it does not begin so.
std::string LastBackupTime(const char *usbId) {
    int year, month, day, hour, minute, second;
    if (!*usbId || std::sscanf(usbId, "%04d%02d%02d%02d%02d%02d-", &year, &month, &day, &hour, &minute, &second) != 6)
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
    return text;
}

// The USB backup's schedule becomes the set's: same times, the local
// backup command. False (logged) when the old schedule is still there.
bool MoveSchedule() {
    VEXASCHEDULE schedule{};
    const int found = VEXAScheduleGet(kUsbBackupCommand, &schedule);
    if (found < 0) {
        MIGRATE_LOG("Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]", kUsbBackupCommand, VLIBErrGet());
        return false;
    }
    if (found == 0) return true;
    std::snprintf(schedule.command, sizeof schedule.command, "%s -a \"%s\"", kLocalBackupCommand, kSetName);
    if (VEXAScheduleSet(&schedule) != 0) {
        // The old schedule stays: the backup keeps running until it is moved.
        MIGRATE_LOG("VEXAScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]", schedule.command, VLIBErrGet());
        return false;
    }
    if (VEXAScheduleRemove(kUsbBackupCommand) != 0) {
        MIGRATE_LOG("VEXAScheduleRemove() failed!! szCmd=[%s], vexaerr=[0x%04X]", kUsbBackupCommand, VLIBErrGet());
        return false;
    }
    return true;
}

// True when the local backup sets hold the set "MyBackupSet"; false when
// not, or (logged) when they cannot be read.
bool SetWritten(bool *written) {
    struct stat st;
    *written = false;
    if (stat(SZF_LOCALBKP_CONF, &st) != 0 && errno == ENOENT) return true;
    SzHash *section = PslVLIBSzHashAlloc(1024);
    if (!section) {
        MIGRATE_LOG("out of memory!! size=[%d]", 1024);
        return false;
    }
    const int keys = VLIBFileGetSection(SZF_LOCALBKP_CONF, kSetName, &section);
    VLIBSzHashFree(section);
    if (keys < 0) {
        MIGRATE_LOG("VLIBFileGetSection() failed!! szFile=[%s], section=[%s], vexaerr=[0x%04X]", SZF_LOCALBKP_CONF,
                    kSetName, VLIBErrGet());
        return false;
    }
    *written = keys > 0;
    return true;
}

// The USB backup's keys as the local backup set; false (logged) when it
// could not be written.
bool WriteSet() {
    char maxShares[32];
    if (!ReadKey(SZF_VEXA_INFO_DEFS, "maxshares", maxShares, sizeof maxShares, true)) return false;
    const long shares = std::strtol(maxShares, nullptr, 10);
    if (shares <= 0 || shares > INT_MAX / kShareTextPerShare) {
        MIGRATE_LOG("out of memory!! size=[%d]", shares <= 0 ? 0 : INT_MAX);
        return false;
    }
    int size = static_cast<int>(shares) * kShareTextPerShare;
    FreeBuffer shareText;
    shareText.p = static_cast<char *>(std::calloc(static_cast<size_t>(size), 1));
    if (!shareText.p) {
        MIGRATE_LOG("out of memory!! size=[%d]", size);
        return false;
    }
    if (!ReadKey(SZF_VEXA_INFO, "usbbkpshares", shareText.p, size)) return false;
    if (!*shareText.p && !LocalShares(&shareText, &size)) return false;

    char usbId[kUsbIdSize], usbResult[kUsbResultSize];
    if (!ReadKey(SZF_VEXA_INFO, "usbbkpid", usbId, sizeof usbId) ||
        !ReadKey(SZF_VEXA_INFO, "usbbkpresult", usbResult, sizeof usbResult)) {
        return false;
    }
    std::string lastTime = LastBackupTime(usbId);

    VEXALOCALBKP set{};
    std::string name = kSetName, destShare = kDestShare, apps;
    set.szName = name.data();
    set.destType = LOCALBKP_DEST_USBBKP;
    set.szDestShare = destShare.data();
    set.szShares = shareText.p;
    set.szDestId = usbId;
    set.szLastBkpResult = usbResult;
    set.szLastBkpTime = lastTime.data();
    set.szApps = apps.data();
    set.incrBkp = 0;
    if (VEXALocalBkpConfSetOne(nullptr, &set) != 0) {
        MIGRATE_LOG("VEXALocalBkpConfSetOne() failed!! vexaerr=[0x%04X]", VLIBErrGet());
        return false;
    }
    return true;
}

// Removes the USB backup's keys that are still there.
void RemoveKeys() {
    // Edits of the main settings file are serialised with its other writers.
    const bool locked = VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, 5) == 0;
    for (const char *key : {"usbbkpshares", "usbbkpid", "usbbkpresult"}) {
        // A key that is gone (removed by an earlier run) leaves the file
        // as it is.
        if (VLIBFileSetLine(SZF_VEXA_INFO, key, nullptr, 0) < 0) {
            MIGRATE_LOG("File to remove the line [%s]!! szFile=[%s],  vexaerr=[0x%04X]", key, SZF_VEXA_INFO,
                        VLIBErrGet());
        }
    }
    if (locked) VLIBFileUnlock(LOCK_VEXAINFO);
}

} // namespace

extern "C" void UPDTMigrateUsbBackup(void) {
    std::string underWay;
    const int recorded = UPDTMigrationRecordGet(kRecordKey, &underWay);
    if (recorded < 0) return;
    if (recorded == 0) {
        struct stat st;
        if (stat(SZF_LOCALBKP_CONF, &st) == 0) return; // migrated already
        if (!UPDTMigrationRecordSet(kRecordKey, kSetName)) return;
    }

    // Each effect is checked on its own: a run cut after the set was
    // written still moves the keys and the schedule, once.
    bool written = false;
    if (!SetWritten(&written)) return;
    if (!written && !WriteSet()) return;
    RemoveKeys();
    if (!MoveSchedule()) return;
    UPDTMigrationRecordRemove(kRecordKey);
}
