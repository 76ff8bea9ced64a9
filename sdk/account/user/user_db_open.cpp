// Opening and closing the user database set ("/tmp/.db.user" and its five
// files), building it when it had to be created.
#define VEXA_MODULE "user_db_open"
#include "account/account_journal.h"

namespace vexa::account {

// The positions must match UserSetToHandles: name, privilege, shadow, Samba, identifier index. The
// identifier index has no flat file, and the shadow and Samba entries are marked true.
const SetFile kUserFiles[kUserFileCount] = {
    {".name.0844", 0, SZF_PASSWD, false},
    {".misc.0844", 0, SZF_VEXAUSER, false},
    {".shadow.0844", 0, SZF_SHADOW, true},
    {".smb.0844", 0, SZF_SMBPASSWD, true},
    {".uid.0844", 1, nullptr, false},
};

// handles must hold kUserFileCount entries. The order is that of kUserFiles.
void UserSetToHandles(const VEXAUSERDB *set, VEXABDb **handles) {
    handles[0] = set->pPWDName;
    handles[1] = set->pPWDVexaser;
    handles[2] = set->pPWDShadow;
    handles[3] = set->pPWDSMB;
    handles[4] = set->pPWDUID;
}

// The inverse of UserSetToHandles, with the same order.
void UserSetFromHandles(VEXAUSERDB *set, VEXABDb *const *handles) {
    set->pPWDName = handles[0];
    set->pPWDVexaser = handles[1];
    set->pPWDShadow = handles[2];
    set->pPWDSMB = handles[3];
    set->pPWDUID = handles[4];
}

} // namespace vexa::account

using namespace vexa::account;

extern "C" int VEXAUserDBOpenFile(VEXAUSERDB **ppSlot, const char *prefix) try {
    if (!ppSlot || !prefix || !*prefix) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // calloc starts every handle null.
    auto *set = static_cast<VEXAUSERDB *>(std::calloc(1, sizeof(VEXAUSERDB)));
    if (!set) return ACC_FAIL(ERR_OUT_OF_MEMORY);
    VEXABDb *handles[kUserFileCount];
    bool created = false;
    // The first pass may not create. A result of 1 sends the open to a second pass under the
    // exclusive lock.
    int result = OpenSetFiles(handles, kUserFiles, kUserFileCount, prefix, false, &created);
    if (result == 1) {
        // Created and built by one process at a time.
        SetLock lock(prefix, true);
        if (!lock.Held()) {
            std::free(set);
            return -1;
        }
        // Under the lock another process may already have created the files; then created stays
        // false and no build runs.
        result = OpenSetFiles(handles, kUserFiles, kUserFileCount, prefix, true, &created);
        if (result == 0 && created) {
            UserSetFromHandles(set, handles);
            // On a failed build the set is closed (which frees it) and its files removed, so the
            // next open starts over. The saved error code is restored after both calls.
            if (VEXAUserDBBuild(set) != 0) {
                const int code = VLIBErrGet();
                VEXAUserDBClose(set);
                RemoveSetFiles(kUserFiles, kUserFileCount, prefix);
                VLIBErrSet(code, VEXA_MODULE, __LINE__);
                return -1;
            }
        }
    }
    if (result != 0) {
        std::free(set);
        return -1;
    }
    UserSetFromHandles(set, handles);
    // A set already in the slot is closed only after the new one has opened.
    if (*ppSlot) VEXAUserDBClose(*ppSlot);
    *ppSlot = set;
    // 1 means this call created and built the set, 0 that it opened existing files.
    return created ? 1 : 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}

extern "C" VEXAUSERDB *VEXAUserDBOpen(void) {
    // A dump cut after its record is completed before the flat files are
    // read (account_journal.h); while it cannot be, the set is not opened.
    try {
        // A cut dump that cannot be completed keeps the set closed.
        if (RecoverUserFiles() < 0) return nullptr;
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // The shared lock is held across both the open and the refresh check.
    SetLock lock(SZ_USERDB_PREFIX, false);
    if (!lock.Held()) return nullptr;
    VEXAUSERDB *set = nullptr;
    const int result = VEXAUserDBOpenFile(&set, SZ_USERDB_PREFIX);
    if (result < 0) return nullptr;
    // Only a set that already existed is checked, since a newly built one is current. The check
    // gets the slot and may replace the set in it.
    if (result == 0) VEXAUserDBCheckAndRebuild(&set);
    return set;
}

extern "C" int VEXAUserDBClose(VEXAUSERDB *pUserDb) try {
    if (!pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXABDb *handles[kUserFileCount];
    UserSetToHandles(pUserDb, handles);
    CloseSetFiles(handles, kUserFileCount);
    std::free(pUserDb);
    // Counting the close makes every set held in this process be reopened at its next borrow.
    UserSetClosed();
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
