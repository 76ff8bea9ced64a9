// Reading one group by name.
#define VEXA_MODULE "group_get"
#include "account/account_internal.h"

using namespace vexa::account;

// Returns 0 with *ppGroup allocated by VEXAGroupDBUnpack, or -1. A name that cannot become a key
// is reported as ERR_GROUP_NOT_FOUND.
extern "C" int VEXAGroupGet(const char *name, VEXAGROUP **ppGroup) try {
    if (!name || !*name || !ppGroup) return ACC_FAIL(ERR_BAD_PARAMETERS);
    char key[kGroupKeySize];
    const int cbKey = UpperKey(name, key, sizeof(key));
    if (cbKey < 0) {
        VEXA_ERR(ERR_GROUP_NOT_FOUND);
        return -1;
    }
    // The password and group locks are taken shared and non-blocking, so readers don't exclude
    // each other.
    if (VLIBFileLock(LOCK_PASSWD | LOCK_GROUP | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    if (VEXAGROUPDB *set = VEXAGroupDBOpen()) {
        std::string line;
        if (GetText(set->pGRPName, key, cbKey, &line) != 0) {
            // Only a missing key becomes ERR_GROUP_NOT_FOUND. Other read errors keep their own
            // code.
            if (VLIBErrGet() == ERR_NOT_FOUND) VEXA_ERR(ERR_GROUP_NOT_FOUND);
        } else {
            result = VEXAGroupDBUnpack(line.c_str(), ppGroup);
        }
        VEXAGroupDBClose(set);
    } else {
        VEXA_ERR(OpenFailedCode());
    }
    // The unlock runs on every path that took the lock, and its failure overrides result.
    if (VLIBFileUnlock(LOCK_PASSWD | LOCK_GROUP) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
