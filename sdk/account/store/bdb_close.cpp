// Closing a database of the keyed record store and freeing its handle.
#define VEXA_MODULE "bdb_close"
#include "account/account_internal.h"

#include <cerrno>

// The handle is freed and 0 is returned even when db->close fails. That failure is only logged,
// and for four errno values it is also recorded as the error code.
extern "C" int VEXABDbClose(VEXABDb *pDb) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (pDb->db && pDb->db->close(pDb->db) != 0) {
        // errno is saved first, because logging may change it.
        const int error = errno;
        ACC_LOG(LOG_ERR, "errno=%d/%m, db->close failed.", error);
        switch (error) {
        case EIO: VEXA_ERR(ERR_IO); break;
        case EINTR: VEXA_ERR(ERR_INTERRUPTED); break;
        case ENOSPC: VEXA_ERR(ERR_NO_SPACE); break;
        case EROFS: VEXA_ERR(ERR_READ_ONLY); break;
        default: break;
        }
    }
    std::free(pDb);
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
