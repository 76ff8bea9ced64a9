// Rebuilding the user set: a complete new set under "/tmp/.db.user.tmp",
// renamed over the current files, whose name database is then marked
// deprecated for the processes still holding it.
#define VEXA_MODULE "user_db_rebuild"
#include "account_internal.h"

#include <unistd.h>

using namespace vexa::account;

extern "C" int VEXAUserDBRebuild(VEXAUSERDB **ppSlot) try {
    if (!ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    SetLock lock(SZ_USERDB_PREFIX, true);

    // Another process may have rebuilt the set while this one waited.
    VEXAUSERDB *current = nullptr;
    const int opened = VEXAUserDBOpenFile(&current, SZ_USERDB_PREFIX);
    if (opened == 1) {
        VEXAUserDBClose(current);
        return 0;
    }
    if (opened == 0) {
        VEXABDb *handles[kUserFileCount];
        UserSetToHandles(current, handles);
        if (CheckSetFiles(handles, kUserFiles, kUserFileCount, SZ_USERDB_PREFIX) ==
            SetState::kCurrent) {
            VEXAUserDBClose(current);
            return 0;
        }
    }

    RemoveSetFiles(kUserFiles, kUserFileCount, SZ_USERDB_TMP_PREFIX);
    VEXAUSERDB *fresh = nullptr;
    if (VEXAUserDBOpenFile(&fresh, SZ_USERDB_TMP_PREFIX) < 0) {
        if (current) VEXAUserDBClose(current);
        return -1;
    }
    // Both sets are closed before the renames: Berkeley DB syncs a file
    // by its name when closing it. The holders of the replaced set find
    // its mark once they look (nobody opens a set during a rebuild).
    VEXAUserDBClose(fresh);
    if (current) {
        VEXABDbDeprecatedSet(current->pPWDName, 1);
        VEXAUserDBClose(current);
    }
    const int result = RenameSetFiles(kUserFiles, kUserFileCount, SZ_USERDB_TMP_PREFIX, SZ_USERDB_PREFIX,
                                true);
    if (result != 0) {
        const int code = VLIBErrGet();
        RemoveSetFiles(kUserFiles, kUserFileCount, SZ_USERDB_TMP_PREFIX);
        VLIBErrSet(code, VEXA_MODULE, __LINE__);
    }
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
