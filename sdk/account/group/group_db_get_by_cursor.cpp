// The next group of the name database of the chosen kinds; system groups
// (other than "users") only when asked for.
#define VEXA_MODULE "group_db_get_by_cursor"
#include "account/account_internal.h"

#include <strings.h>

using namespace vexa::account;

// Continues from the cursor's current position and never rewinds it. It returns 0 with *ppGroup
// filled for a match, and -1 otherwise.
extern "C" int VEXAGroupDBGetByCursor(VEXAGROUPDB *pGroupDb, VEXAGROUP **ppGroup, int kinds,
                                      int fIncludeSystem) try {
    if (!pGroupDb || !ppGroup) return ACC_FAIL(ERR_BAD_PARAMETERS);
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    int result = -1;
    for (;;) {
        if (VEXABDbCursorGet(pGroupDb->pGRPName, 1, &key, &cbKey, &value, &cbValue) != 0) {
            // At the end of the records the error stays ERR_END_OF_RECORDS; any other read failure
            // becomes ERR_GROUP_NOT_FOUND.
            if (VLIBErrGet() != ERR_END_OF_RECORDS) VEXA_ERR(ERR_GROUP_NOT_FOUND);
            break;
        }
        VEXABDbCursorSetType(pGroupDb->pGRPName, BDB_CURSOR_NEXT);
        const std::string line(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue));
        if (VEXAGroupDBUnpack(line.c_str(), ppGroup) != 0) {
            ACC_LOG(LOG_ERR, "VEXAGroupDBUnpack failed. vexaerr=0x%04X", VLIBErrGet());
            break;
        }
        const VEXAGROUP *group = *ppGroup;
        // kinds is a mask of group types, so a caller can ask for AUTH_LOCAL, AUTH_DOMAIN or both.
        if (!(group->type & kinds)) continue;
        // A gid of -1 never counts as system.
        const bool system = group->gid != -1 && static_cast<uint32_t>(group->gid) <= GROUP_SYSTEM_GID_MAX;
        // "users" is returned even when it is a system group, matched case-insensitively.
        if (!fIncludeSystem && system && strcasecmp(group->szName, "users") != 0) continue;
        result = 0;
        break;
    }
    std::free(key);
    std::free(value);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
