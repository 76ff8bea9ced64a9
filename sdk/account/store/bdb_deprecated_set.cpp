// Storing the deprecated mark: 1 tells the processes holding this file
// that it was replaced and must be reopened.
#define VEXA_MODULE "bdb_deprecated_set"
#include "account/account_internal.h"

extern "C" int VEXABDbDeprecatedSet(VEXABDb *pDb, int fDeprecated) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return vexa::account::SetInt32(pDb, BDB_KEY_DEPRECATED, BDB_KEY_DEPRECATED_LEN, fDeprecated);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
