// Closing the share database.
#define VEXA_MODULE "share_db_close"
#include "account/account_internal.h"

// A null handle is rejected; otherwise VEXABDbClose's result is returned unchanged.
extern "C" int VEXAShareDBClose(VEXABDb *pDb) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return VEXABDbClose(pDb);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
