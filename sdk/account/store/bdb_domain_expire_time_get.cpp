// Reading the time at which the domain accounts were fetched (4 bytes,
// big-endian).
#define VEXA_MODULE "bdb_domain_expire_time_get"
#include "account/account_internal.h"

// On success the old *ppBuf is freed and replaced by the new 4-byte buffer, which the caller then
// owns. On any failure *ppBuf is left unchanged, and a record of any other length gives
// ERR_BAD_FORMAT.
extern "C" int VEXABDbDomainExpireTimeGet(VEXABDb *pDb, void **ppBuf) try {
    if (!pDb || !ppBuf) return ACC_FAIL(ERR_BAD_PARAMETERS);
    void *buffer = nullptr;
    int cb = 0;
    if (VEXABDbGet(pDb, BDB_KEY_EXPIRE_TIME, BDB_KEY_EXPIRE_TIME_LEN, &buffer, &cb) != 0) {
        std::free(buffer);
        return -1;
    }
    if (cb != 4) {
        std::free(buffer);
        return ACC_FAIL(ERR_BAD_FORMAT);
    }
    std::free(*ppBuf);
    *ppBuf = buffer;
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
