// Closing the share database.
#define VEXA_MODULE "share_db_close"
#include "account_internal.h"

// Rejects null. Otherwise the handle is closed and freed and must not be used again.
extern "C" int VEXAShareDBClose(VEXABDb *pDb) {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return VEXABDbClose(pDb);
}
