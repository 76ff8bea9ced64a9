// Opening and closing the group database set ("/tmp/.db.group" and its
// three files), building it when it had to be created.
#define VEXA_MODULE "group_db_open"
#include "account/account_journal.h"

namespace vexa::account {

// The order of these entries fixes the handle indexes that GroupSetToHandles and
// GroupSetFromHandles use: 0 is name, 1 is id, 2 is description.
const SetFile kGroupFiles[kGroupFileCount] = {
    {".name.0844", 0, SZF_GROUP, false},
    {".id.0844", 1, nullptr, false},
    {".desc.0844", 0, SZF_GROUP_DESC, false},
};

void GroupSetToHandles(const VEXAGROUPDB *set, VEXABDb **handles) {
    handles[0] = set->pGRPName;
    handles[1] = set->pGRPGID;
    handles[2] = set->pGRPDesc;
}

void GroupSetFromHandles(VEXAGROUPDB *set, VEXABDb *const *handles) {
    set->pGRPName = handles[0];
    set->pGRPGID = handles[1];
    set->pGRPDesc = handles[2];
}

} // namespace vexa::account

using namespace vexa::account;

// Returns 1 when the set was created and built, 0 when existing files were opened, and -1 on
// failure. On success any set already in *ppSlot is closed and replaced.
extern "C" int VEXAGroupDBOpenFile(VEXAGROUPDB **ppSlot, const char *prefix) try {
    if (!ppSlot || !prefix || !*prefix) return ACC_FAIL(ERR_BAD_PARAMETERS);
    auto *set = static_cast<VEXAGROUPDB *>(std::calloc(1, sizeof(VEXAGROUPDB)));
    if (!set) return ACC_FAIL(ERR_OUT_OF_MEMORY);
    VEXABDb *handles[kGroupFileCount];
    bool created = false;
    int result = OpenSetFiles(handles, kGroupFiles, kGroupFileCount, prefix, false, &created);
    // A result of 1 from the first attempt leads to a second attempt that holds a SetLock on the
    // prefix and passes true as the fifth argument.
    if (result == 1) {
        SetLock lock(prefix, true);
        if (!lock.Held()) {
            std::free(set);
            return -1;
        }
        result = OpenSetFiles(handles, kGroupFiles, kGroupFileCount, prefix, true, &created);
        if (result == 0 && created) {
            GroupSetFromHandles(set, handles);
            if (VEXAGroupDBBuild(set) != 0) {
                // The error code is saved and restored so that closing the set and removing the
                // files cannot replace the build failure's code.
                const int code = VLIBErrGet();
                VEXAGroupDBClose(set);
                RemoveSetFiles(kGroupFiles, kGroupFileCount, prefix);
                VLIBErrSet(code, VEXA_MODULE, __LINE__);
                return -1;
            }
        }
    }
    if (result != 0) {
        std::free(set);
        return -1;
    }
    GroupSetFromHandles(set, handles);
    // The old set is closed only once the new one is fully open.
    if (*ppSlot) VEXAGroupDBClose(*ppSlot);
    *ppSlot = set;
    return created ? 1 : 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}

extern "C" VEXAGROUPDB *VEXAGroupDBOpen(void) {
    // A dump cut after its record is completed before the flat files are
    // read (account_journal.h); while it cannot be, the set is not opened.
    try {
        // Only a negative recovery result stops the open; a positive result still goes on to open
        // the set.
        if (RecoverGroupFiles() < 0) return nullptr;
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SetLock lock(SZ_GROUPDB_PREFIX, false);
    if (!lock.Held()) return nullptr;
    VEXAGROUPDB *set = nullptr;
    const int result = VEXAGroupDBOpenFile(&set, SZ_GROUPDB_PREFIX);
    if (result < 0) return nullptr;
    // Only a set that already existed is checked and rebuilt; a newly created set was just built.
    if (result == 0) VEXAGroupDBCheckAndRebuild(&set);
    return set;
}

// Closes all three handles and frees the set, so the pointer must not be used afterwards.
extern "C" int VEXAGroupDBClose(VEXAGROUPDB *pGroupDb) try {
    if (!pGroupDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXABDb *handles[kGroupFileCount];
    GroupSetToHandles(pGroupDb, handles);
    CloseSetFiles(handles, kGroupFileCount);
    std::free(pGroupDb);
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
