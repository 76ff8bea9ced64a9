// Reading the deprecated mark: 0, 1, or -1 when it cannot be read.
#define VEXA_MODULE "bdb_deprecated_get"
#include "account/account_internal.h"

extern "C" int VEXABDbDeprecatedGet(VEXABDb *pDb) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    int32_t mark = 0;
    if (vexa::account::GetInt32(pDb, BDB_KEY_DEPRECATED, BDB_KEY_DEPRECATED_LEN, &mark) != 0) {
        return -1;
    }
    return mark;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
