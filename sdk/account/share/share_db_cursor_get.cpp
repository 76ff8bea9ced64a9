// The next share record of a walk (the store's own records skipped).
#define VEXA_MODULE "share_db_cursor_get"
#include "account/account_internal.h"

// *ppShare is reused across calls. Its cbAlloc lets VEXAShareDBUnPack keep or replace the buffer,
// and the buffer is kept when the cursor read fails.
extern "C" int VEXAShareDBCursorGet(VEXABDb *pDb, VEXASHARE **ppShare) try {
    if (!pDb || !ppShare) return ACC_FAIL(ERR_BAD_PARAMETERS);
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    int result = VEXABDbCursorGet(pDb, 1, &key, &cbKey, &value, &cbValue);
    if (result == 0) {
        // A null *ppShare starts from a size of 0.
        int cbAlloc = *ppShare ? (*ppShare)->cbAlloc : 0;
        result = VEXAShareDBUnPack(value, cbValue, ppShare, &cbAlloc);
    }
    // Key and value are freed on every path, found or not.
    std::free(key);
    std::free(value);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
