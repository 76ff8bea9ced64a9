// Reading one share record by name.
#define VEXA_MODULE "share_db_get"
#include "account/account_internal.h"

using namespace vexa::account;

// Returns 0 with *ppShare filled in, or -1. A non-null *ppShare is handed on for reuse, with its
// cbAlloc giving its size.
extern "C" int VEXAShareDBGet(VEXABDb *pDb, const char *name, VEXASHARE **ppShare) try {
    if (!pDb || !name || !*name || !ppShare) return ACC_FAIL(ERR_BAD_PARAMETERS);
    char key[kShareKeySize];
    // VEXAShareDBSet builds its key with the same UpperKey call, so both functions reach the same
    // record.
    const int cbKey = UpperKey(name, key, sizeof(key));
    if (cbKey < 0) return -1;
    void *value = nullptr;
    int cbValue = 0;
    if (VEXABDbGet(pDb, key, cbKey, &value, &cbValue) != 0) {
        // The value is freed on failure too, in case the read left a buffer behind.
        std::free(value);
        // A missing key is reported as ERR_SHARE_NOT_FOUND, so callers can tell an absent share
        // from a store error.
        if (VLIBErrGet() == ERR_NOT_FOUND) VEXA_ERR(ERR_SHARE_NOT_FOUND);
        return -1;
    }
    // The stored bytes are freed on return, after unpacking has copied them out.
    vexa::UniqueMalloc<void> owner(value);
    int cbAlloc = *ppShare ? (*ppShare)->cbAlloc : 0;
    return VEXAShareDBUnPack(value, cbValue, ppShare, &cbAlloc);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
