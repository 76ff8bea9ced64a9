// Deleting one share record by name.
#define VEXA_MODULE "share_db_delete"
#include "account/account_internal.h"

using namespace vexa::account;

// The key is the name in upper case. A name that does not fit kShareKeySize fails before the
// database is touched.
extern "C" int VEXAShareDBDelete(VEXABDb *pDb, const char *name) try {
    if (!pDb || !name || !*name) return ACC_FAIL(ERR_BAD_PARAMETERS);
    char key[kShareKeySize];
    const int cbKey = UpperKey(name, key, sizeof(key));
    if (cbKey < 0) return -1;
    return VEXABDbDelete(pDb, key, cbKey);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
