// Storing the synchronisation stamp: the modification time of the flat
// file this database was last built from or written to.
#define VEXA_MODULE "bdb_conf_sync_time_set"
#include "account/account_internal.h"

extern "C" int VEXABDbConfSyncTimeSet(VEXABDb *pDb, time_t mtime) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return vexa::account::SetInt32(pDb, BDB_KEY_SYNC_TIME, BDB_KEY_SYNC_TIME_LEN,
                                   static_cast<int32_t>(mtime));
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
