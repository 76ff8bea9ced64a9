// Whether an account exists, and its name as stored.
#define VEXA_MODULE "user_db_check_exists"
#include "account/account_set_family.h"

using namespace vexa::account;

extern "C" int VEXAUserDBCheckExists(VEXAUSERDB *pUserDb, const char *key, int cbKey, char *name,
                                     int cbName) try {
    // The key needs a positive length. The name buffer may be null to test existence only, but
    // when it is given it needs a positive size.
    if (!pUserDb || !key || cbKey <= 0 || (name && cbName <= 0)) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    return FamilyCheckExists(kUserFamily, pUserDb, key, cbKey, name, cbName);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
