// Storing the time at which the domain accounts were fetched (now).
#define VEXA_MODULE "bdb_domain_expire_time_set"
#include "account/account_internal.h"

extern "C" int VEXABDbDomainExpireTimeSet(VEXABDb *pDb) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return vexa::account::SetInt32(pDb, BDB_KEY_EXPIRE_TIME, BDB_KEY_EXPIRE_TIME_LEN,
                                   static_cast<int32_t>(std::time(nullptr)));
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
