// The refresh check of the group set a process holds: rebuilt from the
// flat files when a file is missing, short or older than its flat file;
// reopened when another process has replaced it.
#define VEXA_MODULE "group_db_check_and_rebuild"
#include "account_internal.h"

using namespace vexa::account;

extern "C" int VEXAGroupDBCheckAndRebuild(VEXAGROUPDB **ppSlot) try {
    if (!ppSlot || !*ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXABDb *handles[kGroupFileCount];
    GroupSetToHandles(*ppSlot, handles);
    switch (CheckSetFiles(handles, kGroupFiles, kGroupFileCount, SZ_GROUPDB_PREFIX)) {
    case SetState::kCurrent: return 0;
    case SetState::kFailed: return -1;
    case SetState::kReopen: break;
    case SetState::kRebuild:
        if (VEXAGroupDBRebuild(ppSlot) != 0) {
            ACC_LOG(LOG_ERR, "VEXAGroupDBRebuild failed, vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
        // The files held here were replaced.
        for (VEXABDb *db : handles) VEXABDbDeprecatedSet(db, 1);
        break;
    }
    if (VEXAGroupDBOpenFile(ppSlot, SZ_GROUPDB_PREFIX) < 0) {
        ACC_LOG(LOG_ERR, "VEXAGroupDBOpenFile() Error, VLIBError=(0x%04X)", VLIBErrGet());
        return -1;
    }
    return 1;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
