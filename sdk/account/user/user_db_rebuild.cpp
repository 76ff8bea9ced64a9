// Rebuilding the user set: a complete new set under "/tmp/.db.user.tmp",
// renamed over the current files, whose name database is then marked
// deprecated for the processes still holding it.
#define VEXA_MODULE "user_db_rebuild"
#include "account/account_set_family.h"

using namespace vexa::account;

extern "C" int VEXAUserDBRebuild(VEXAUSERDB **ppSlot) try {
    if (!ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return FamilyRebuild(kUserFamily);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
