// Whether a share key exists.
#define VEXA_MODULE "share_db_check_exists"
#include "account/account_internal.h"

// Looks the key up exactly as given, with no case change. A result of 0 also records
// ERR_SHARE_NOT_FOUND; the result is passed through.
extern "C" int VEXAShareDBCheckExists(VEXABDb *pDb, const char *key, int cbKey) try {
    if (!pDb || !key || cbKey <= 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const int exists = vexa::account::KeyExists(pDb, key, cbKey);
    if (exists == 0) VEXA_ERR(ERR_SHARE_NOT_FOUND);
    return exists;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
