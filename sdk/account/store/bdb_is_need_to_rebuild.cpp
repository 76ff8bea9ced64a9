// Whether a database is older than its flat file: its stamp differs from
// the file's modification time.
#define VEXA_MODULE "bdb_is_need_to_rebuild"
#include "account/account_internal.h"

extern "C" int VEXABDbIsNeedToRebuild(VEXABDb *pDb, time_t mtime) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    int32_t stamp = 0;
    if (vexa::account::GetInt32(pDb, BDB_KEY_SYNC_TIME, BDB_KEY_SYNC_TIME_LEN, &stamp) != 0) {
        return -1;
    }
    return stamp != static_cast<int32_t>(mtime) ? 1 : 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
