// Deleting every record under a key of the keyed record store.
#define VEXA_MODULE "bdb_delete"
#include "account/account_internal.h"

#include <cerrno>

// Returns 0 when the key was removed. A result of 1 from del means the key is absent and becomes
// ERR_NOT_FOUND, which VEXAShareDBSet lets through.
extern "C" int VEXABDbDelete(VEXABDb *pDb, const void *key, int cbKey) try {
    if (!pDb || !pDb->db || !key || cbKey <= 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    DBT dbKey;
    VEXABDbDbtSet(&dbKey, key, cbKey);
    const int result = pDb->db->del(pDb->db, &dbKey, 0);
    if (result == 1) return ACC_FAIL(ERR_NOT_FOUND);
    if (result != 0) {
        // errno is saved before logging, which may change it.
        const int error = errno;
        ACC_LOG(LOG_ERR, "errno=%d/%m, db->del failed.", error);
        if (error == EINTR) return ACC_FAIL(ERR_INTERRUPTED);
        if (error == EIO) return ACC_FAIL(ERR_IO);
        if (error == ENOSPC) return ACC_FAIL(ERR_NO_SPACE);
        return ACC_FAIL(ERR_RECORD_DELETE_FAILED);
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
