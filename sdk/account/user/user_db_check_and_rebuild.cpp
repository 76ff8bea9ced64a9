// The refresh check of the user set a process holds: rebuilt from the
// flat files when a file is missing, short or older than its flat file;
// reopened when another process has replaced it.
#define VEXA_MODULE "user_db_check_and_rebuild"
#include "account/account_set_family.h"

using namespace vexa::account;

extern "C" int VEXAUserDBCheckAndRebuild(VEXAUSERDB **ppSlot) try {
    if (!ppSlot || !*ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return FamilyCheckAndRebuild(kUserFamily, ppSlot);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
