// The refresh check of the user set a process holds: rebuilt from the
// flat files when a file is missing, short or older than its flat file;
// reopened when another process has replaced it.
#define VEXA_MODULE "user_db_check_and_rebuild"
#include "account_internal.h"

using namespace vexa::account;

extern "C" int VEXAUserDBCheckAndRebuild(VEXAUSERDB **ppSlot) try {
    if (!ppSlot || !*ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXABDb *handles[kUserFileCount];
    UserSetToHandles(*ppSlot, handles);
    switch (CheckSetFiles(handles, kUserFiles, kUserFileCount, SZ_USERDB_PREFIX)) {
    case SetState::kCurrent: return 0;
    case SetState::kFailed: return -1;
    case SetState::kReopen: break;
    case SetState::kRebuild:
        if (VEXAUserDBRebuild(ppSlot) != 0) {
            ACC_LOG(LOG_ERR, "VEXAUserDBRebuild failed, vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
        // The files held here were replaced.
        for (VEXABDb *db : handles) VEXABDbDeprecatedSet(db, 1);
        break;
    }
    if (VEXAUserDBOpenFile(ppSlot, SZ_USERDB_PREFIX) < 0) {
        ACC_LOG(LOG_ERR, "VEXAUserDBOpenFile() Error, VLIBError=(0x%04X)", VLIBErrGet());
        return -1;
    }
    return 1;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
