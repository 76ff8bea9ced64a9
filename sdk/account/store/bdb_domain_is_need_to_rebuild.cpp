// Whether the domain accounts of a database must be fetched again: never
// fetched, fetched more than 300 seconds ago, or the clock went back.
#define VEXA_MODULE "bdb_domain_is_need_to_rebuild"
#include "account/account_internal.h"

extern "C" int VEXABDbDomainIsNeedToRebuild(VEXABDb *pDb) try {
    if (!pDb) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    int32_t fetched = 0;
    if (vexa::account::GetInt32(pDb, BDB_KEY_EXPIRE_TIME, BDB_KEY_EXPIRE_TIME_LEN, &fetched) != 0) {
        return VLIBErrGet() == ERR_NOT_FOUND ? 1 : 0;
    }
    // Unsigned: a time in the future gives a huge difference.
    return now - static_cast<uint32_t>(fetched) > BDB_DOMAIN_EXPIRE_SECONDS ? 1 : 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
