// Deleting one local group from the group set; system groups (identifiers
// up to 65535) are refused.
#define VEXA_MODULE "group_db_delete"
#include "account/account_internal.h"

using namespace vexa::account;

extern "C" int VEXAGroupDBDelete(VEXAGROUPDB *pGroupDb, const char *key, int cbKey) try {
    // Domain names are refused here, so only local groups can be deleted; strnlen keeps the scan
    // within cbKey.
    if (!pGroupDb || !key || cbKey <= 0 || IsDomainName(std::string_view(key, strnlen(key, cbKey)))) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    std::string line;
    if (GetText(pGroupDb->pGRPName, key, cbKey, &line) != 0) {
        // A missing name record is reported as ERR_GROUP_NOT_FOUND; other lookup errors pass
        // through unchanged.
        if (VLIBErrGet() == ERR_NOT_FOUND) VEXA_ERR(ERR_GROUP_NOT_FOUND);
        return -1;
    }
    VEXAGROUP *group = nullptr;
    if (VEXAGroupDBUnpack(line.c_str(), &group) != 0) return -1;
    const int gid = group->gid;
    std::free(group);
    // The cast makes negative identifiers very large, so -1 becomes 4294967295 and is not refused
    // as a system group.
    if (static_cast<uint32_t>(gid) <= GROUP_SYSTEM_GID_MAX) return ACC_FAIL(ERR_GROUP_DELETE_REFUSED);
    const std::string idKey = IdKey(gid);
    // The id key length includes its terminator. A missing id record is tolerated, and so are
    // missing name or description records below.
    if (VEXABDbDelete(pGroupDb->pGRPGID, idKey.c_str(), static_cast<int>(idKey.size()) + 1) != 0 &&
        VLIBErrGet() != ERR_NOT_FOUND) {
        return -1;
    }
    for (VEXABDb *db : {pGroupDb->pGRPName, pGroupDb->pGRPDesc}) {
        if (VEXABDbDelete(db, key, cbKey) != 0 && VLIBErrGet() != ERR_NOT_FOUND) return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
