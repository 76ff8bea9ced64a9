// Reading one share by name, under the Samba lock held shared.
#define VEXA_MODULE "share_get"
#include "account/account_internal.h"

// The database is opened and closed on each call, under the Samba lock held shared. A failed
// unlock returns ERR_UNLOCK_FAILED even after a successful read, and *ppShare keeps what was read.
extern "C" int VEXAShareGet(const char *name, VEXASHARE **ppShare) try {
    if (!name || !*name || !ppShare) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (VLIBFileLock(LOCK_SMB | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    if (VEXABDb *db = VEXAShareDBOpen()) {
        result = VEXAShareDBGet(db, name, ppShare);
        VEXAShareDBClose(db);
    } else {
        VEXA_ERR(vexa::account::OpenFailedCode());
    }
    if (VLIBFileUnlock(LOCK_SMB) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
