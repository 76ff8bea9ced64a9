// Rebuilding the group set: a complete new set under "/tmp/.db.group.tmp",
// renamed over the current files, whose name database is then marked
// deprecated for the processes still holding it.
#define VEXA_MODULE "group_db_rebuild"
#include "account/account_set_family.h"

using namespace vexa::account;

extern "C" int VEXAGroupDBRebuild(VEXAGROUPDB **ppSlot) try {
    if (!ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return FamilyRebuild(kGroupFamily);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
