// Opening the share database ("/tmp/.db.vexashare.0844"), building it from
// the Samba configuration when it had to be created.
#define VEXA_MODULE "share_db_open"
#include "account/account_internal.h"

#include <cerrno>
#include <fcntl.h>

namespace vexa::account {

const SetFile kShareFiles[1] = {{"", 0, SZF_SMB_CONF, false}};

} // namespace vexa::account

using namespace vexa::account;

// Returns 1 when the file was created and built, 0 when an existing file was opened, and -1 on
// failure. On success any handle already in *ppSlot is closed and replaced.
extern "C" int VEXAShareDBOpenFile(VEXABDb **ppSlot, const char *path) try {
    if (!ppSlot || !path || !*path) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // Only a process that may build caches opens the file read-write; every other process opens it
    // read-only and can never create it.
    const bool builder = MayBuildCaches();
    VEXABDb *db = OpenCacheFile(path, builder ? O_RDWR : O_RDONLY, 0, false);
    bool created = false;
    if (!db) {
        if (VLIBErrGet() == ERR_PERMISSION_DENIED || !builder) {
            // Only root builds it.
            ACC_LOG(LOG_ERR, "VEXABDbOpen [%s] failed. vexaerr=0x%04X", path, VLIBErrGet());
            return ACC_FAIL(ERR_PERMISSION_DENIED);
        }
        // Created and built by one process at a time.
        SetLock lock(path, true);
        if (!lock.Held()) return -1;
        // Another process may have built the file while this one waited for the lock, so opening
        // is tried again before anything is removed.
        db = OpenCacheFile(path, O_RDWR, 0, false);
        if (!db) {
            unlink(path); // missing, or damaged so that it cannot be opened
            db = OpenCacheFile(path, O_RDWR | O_CREAT, 0, false);
            if (!db) {
                ACC_LOG(LOG_ERR, "VEXABDbOpen [%s] failed. vexaerr=0x%04X", path, VLIBErrGet());
                return -1;
            }
            created = true;
            vexa::UniqueFile conf(std::fopen(SZF_SMB_CONF, "re"));
            int built = -1;
            // A new file is first marked as not deprecated, and then filled from the Samba
            // configuration.
            if (VEXABDbDeprecatedSet(db, 0) != 0) {
                built = -1;
            } else if (!conf) {
                VEXA_ERR(ERR_OPEN_FAILED);
            } else {
                built = VEXAShareDBBuild(conf.get(), db);
            }
            // A failed build removes the half-built file, so the next open starts over. The error
            // code is saved before the close and the unlink and restored after them, because those
            // calls may overwrite it.
            if (built != 0) {
                const int code = VLIBErrGet();
                VEXABDbClose(db);
                unlink(path);
                VLIBErrSet(code, VEXA_MODULE, __LINE__);
                return -1;
            }
        }
    }
    if (*ppSlot) VEXABDbClose(*ppSlot);
    *ppSlot = db;
    return created ? 1 : 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}

// Returns an open handle or nullptr. Only a file that already existed is passed to
// VEXAShareDBCheckAndRebuild; a file just built from the configuration is not checked.
extern "C" VEXABDb *VEXAShareDBOpen(void) {
    // The lock is held for the whole open and released when the function returns.
    SetLock lock(SZ_SHAREDB_PATH, false);
    if (!lock.Held()) return nullptr;
    VEXABDb *db = nullptr;
    const int result = VEXAShareDBOpenFile(&db, SZ_SHAREDB_PATH);
    if (result < 0) return nullptr;
    if (result == 0) VEXAShareDBCheckAndRebuild(&db);
    return db;
}
