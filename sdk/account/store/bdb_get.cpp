// Reading the record under a key of the keyed record store.
#define VEXA_MODULE "bdb_get"
#include "account/account_internal.h"

#include <cerrno>

// Returns 0 with the record copied into *ppValue, which is grown as needed and gets no terminator.
// An absent key gives ERR_NOT_FOUND.
extern "C" int VEXABDbGet(VEXABDb *pDb, const void *key, int cbKey, void **ppValue, int *pcbValue) try {
    if (!pDb || !pDb->db || !key || cbKey <= 0 || !ppValue || !pcbValue) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    DBT dbKey, dbValue;
    VEXABDbDbtSet(&dbKey, key, cbKey);
    VEXABDbDbtSet(&dbValue, nullptr, 0);
    // With flags 0 this is a plain lookup. The data that get returns points into the library's own
    // memory, so it is copied out at once, before any other call on the database.
    const int result = pDb->db->get(pDb->db, &dbKey, &dbValue, 0);
    if (result == 1) return ACC_FAIL(ERR_NOT_FOUND);
    if (result != 0) {
        const int error = errno;
        ACC_LOG(LOG_ERR, "errno=%d/%m, db->get failed.", error);
        if (error == EIO) return ACC_FAIL(ERR_IO);
        if (error == EINTR) return ACC_FAIL(ERR_INTERRUPTED);
        return ACC_FAIL(ERR_RECORD_READ_FAILED);
    }
    return VEXABDbDbtCopyout(&dbValue, ppValue, pcbValue);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
