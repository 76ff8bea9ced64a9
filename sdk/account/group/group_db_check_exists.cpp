// Whether a group exists, and its name as stored.
#define VEXA_MODULE "group_db_check_exists"
#include "account/account_set_family.h"

using namespace vexa::account;

extern "C" int VEXAGroupDBCheckExists(VEXAGROUPDB *pGroupDb, const char *key, int cbKey, char *name,
                                      int cbName) try {
    // The name buffer is optional, but when one is given its size must be positive.
    if (!pGroupDb || !key || cbKey <= 0 || (name && cbName <= 0)) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    // The shared family lookup does the work, using the group family's databases and key rules.
    return FamilyCheckExists(kGroupFamily, pGroupDb, key, cbKey, name, cbName);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
