// A free group identifier: the one after "#CURRENT_GID", probing upwards
// through 65536 to 196607 with wrap-around.
#define VEXA_MODULE "group_get_free_gid"
#include "account/account_internal.h"

extern "C" int VEXAGroupGetFreeGid(VEXAGROUPDB *pGroupDb) try {
    if (!pGroupDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return vexa::account::FreeId(pGroupDb->pGRPGID, BDB_KEY_CURRENT_GID, GROUP_GID_MIN,
                                 GROUP_GID_MAX, ERR_NO_FREE_GID);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
