// Deleting one local account from the user set; the protected accounts
// (identifiers up to 1024, or 1025 with guest support) are refused.
#define VEXA_MODULE "user_db_delete"
#include "account/account_internal.h"

using namespace vexa::account;

extern "C" int VEXAUserDBDelete(VEXAUSERDB *pUserDb, const char *key, int cbKey) try {
    // The key is measured only within cbKey bytes, so an unterminated key is not read past its
    // length. Domain names are refused as keys.
    if (!pUserDb || !key || cbKey <= 0 || IsDomainName(std::string_view(key, strnlen(key, cbKey)))) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    // Deleting touches the shadow and Samba databases, so a set opened without its secret files is
    // refused.
    if (!HoldsSecrets(pUserDb)) return ACC_FAIL(ERR_PERMISSION_DENIED);
    std::string line;
    if (GetText(pUserDb->pPWDName, key, cbKey, &line) != 0) {
        // A plain not-found is turned into the user-specific code. Other errors pass through
        // unchanged.
        if (VLIBErrGet() == ERR_NOT_FOUND) VEXA_ERR(ERR_USER_NOT_FOUND);
        return -1;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    // A passwd line has seven colon-separated fields. The identifier is field 2.
    if (fields.size() != 7) return ACC_FAIL(ERR_BAD_FORMAT);
    const long long uid = LeadingNumber(fields[2]);
    const uint32_t limit = GuestSupport() ? USER_UID_GUEST : USER_UID_MIN;
    // The compare is unsigned and inclusive: an identifier equal to the limit is refused, and one
    // above it is deleted.
    if (static_cast<uint32_t>(uid) <= limit) return ACC_FAIL(ERR_USER_DELETE_REFUSED);
    // The terminator is counted in the identifier key's length (size + 1), as it is stored that
    // way.
    const std::string idKey = IdKey(uid);
    const struct {
        VEXABDb *db;
        const char *key;
        int cbKey;
    } deletes[] = {
        {pUserDb->pPWDUID, idKey.c_str(), static_cast<int>(idKey.size()) + 1},
        {pUserDb->pPWDName, key, cbKey},
        {pUserDb->pPWDSMB, key, cbKey},
        {pUserDb->pPWDVexaser, key, cbKey},
        {pUserDb->pPWDShadow, key, cbKey},
    };
    // The identifier entry goes first. An entry that is already missing is skipped. Any other
    // failure stops at once, leaving the earlier entries already deleted.
    for (const auto &d : deletes) {
        if (VEXABDbDelete(d.db, d.key, d.cbKey) != 0 && VLIBErrGet() != ERR_NOT_FOUND) return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
