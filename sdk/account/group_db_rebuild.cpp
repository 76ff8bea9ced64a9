// Rebuilding the group set: a complete new set under "/tmp/.db.group.tmp",
// renamed over the current files, whose name database is then marked
// deprecated for the processes still holding it.
#define VEXA_MODULE "group_db_rebuild"
#include "account_internal.h"

#include <unistd.h>

using namespace vexa::account;

extern "C" int VEXAGroupDBRebuild(VEXAGROUPDB **ppSlot) try {
    if (!ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    SetLock lock(SZ_GROUPDB_PREFIX, true);

    // Another process may have rebuilt the set while this one waited.
    VEXAGROUPDB *current = nullptr;
    const int opened = VEXAGroupDBOpenFile(&current, SZ_GROUPDB_PREFIX);
    if (opened == 1) {
        VEXAGroupDBClose(current);
        return 0;
    }
    if (opened == 0) {
        VEXABDb *handles[kGroupFileCount];
        GroupSetToHandles(current, handles);
        if (CheckSetFiles(handles, kGroupFiles, kGroupFileCount, SZ_GROUPDB_PREFIX) ==
            SetState::kCurrent) {
            VEXAGroupDBClose(current);
            return 0;
        }
    }

    RemoveSetFiles(kGroupFiles, kGroupFileCount, SZ_GROUPDB_TMP_PREFIX);
    VEXAGROUPDB *fresh = nullptr;
    if (VEXAGroupDBOpenFile(&fresh, SZ_GROUPDB_TMP_PREFIX) < 0) {
        if (current) VEXAGroupDBClose(current);
        return -1;
    }
    // Both sets are closed before the renames: Berkeley DB syncs a file
    // by its name when closing it. The holders of the replaced set find
    // its mark once they look (nobody opens a set during a rebuild).
    VEXAGroupDBClose(fresh);
    if (current) {
        VEXABDbDeprecatedSet(current->pGRPName, 1);
        VEXAGroupDBClose(current);
    }
    const int result = RenameSetFiles(kGroupFiles, kGroupFileCount, SZ_GROUPDB_TMP_PREFIX, SZ_GROUPDB_PREFIX,
                                false);
    if (result != 0) {
        const int code = VLIBErrGet();
        RemoveSetFiles(kGroupFiles, kGroupFileCount, SZ_GROUPDB_TMP_PREFIX);
        VLIBErrSet(code, VEXA_MODULE, __LINE__);
    }
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
