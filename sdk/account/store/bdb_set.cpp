// Storing a record of the keyed record store. A key that begins with "#"
// (the store's own records) holds exactly one value, even in a database
// that allows duplicate keys.
#define VEXA_MODULE "bdb_set"
#include "account/account_internal.h"

#include <cerrno>

extern "C" int VEXABDbSet(VEXABDb *pDb, const void *key, int cbKey, const void *value, int cbValue) try {
    if (!pDb || !pDb->db || !key || cbKey <= 0 || !value || cbValue <= 0) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    DBT dbKey, dbValue;
    VEXABDbDbtSet(&dbKey, key, cbKey);
    VEXABDbDbtSet(&dbValue, value, cbValue);
    if (static_cast<const char *>(key)[0] == '#' && pDb->db->del(pDb->db, &dbKey, 0) < 0) {
        ACC_LOG(LOG_ERR, "errno=%d/%m, db->del failed.", errno);
        return -1;
    }
    const int result = pDb->db->put(pDb->db, &dbKey, &dbValue, 0);
    if (result == -1) {
        const int error = errno;
        ACC_LOG(LOG_ERR, "errno=%d/%m, db->put failed.", error);
        if (error == EIO) return ACC_FAIL(ERR_IO);
        if (error == EINTR) return ACC_FAIL(ERR_INTERRUPTED);
        if (error == ENOSPC) return ACC_FAIL(ERR_NO_SPACE);
        return ACC_FAIL(ERR_RECORD_WRITE_FAILED);
    }
    if (result != 0) return ACC_FAIL(ERR_RECORD_WRITE_FAILED);
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
