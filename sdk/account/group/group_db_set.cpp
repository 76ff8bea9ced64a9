// Writing one group into the group set: a new group, or the replacement
// of an old one (carrying its description to the new name). System groups
// other than "users" are updated in place.
#define VEXA_MODULE "group_db_set"
#include "account/account_internal.h"

using namespace vexa::account;

// Writes the name record and, unless the group is updated in place, the identifier record. With
// oldKey, the old entry is deleted first and its description is moved under the new key.
extern "C" int VEXAGroupDBSet(VEXAGROUPDB *pGroupDb, const char *oldKey, int cbOldKey,
                              const VEXAGROUP *pGroup) try {
    // oldKey is optional, but when it is given its byte count must be positive.
    if (!pGroupDb || !pGroup || (oldKey && cbOldKey <= 0)) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (!NameCheck(pGroup->szName, 15)) return ACC_FAIL(ERR_GROUP_NAME_INVALID);
    char key[kGroupKeySize + 1];
    const int cbKey = UpperKey(pGroup->szName, key, sizeof(key));
    if (cbKey < 0) return -1;
    bool inPlace = false;
    if (oldKey) {
        std::string desc;
        // A missing description is not an error. Any other read failure stops before anything is
        // deleted.
        bool hasDesc = GetText(pGroupDb->pGRPDesc, oldKey, cbOldKey, &desc) == 0;
        if (!hasDesc && VLIBErrGet() != ERR_NOT_FOUND) return -1;
        if (VEXAGroupDBDelete(pGroupDb, oldKey, cbOldKey) != 0) {
            // A refused delete is accepted only when the new key equals the old one byte for byte
            // and isn't "USERS". That group is then rewritten in place, keeping its identifier
            // record.
            if (VLIBErrGet() != ERR_GROUP_DELETE_REFUSED || cbOldKey != cbKey ||
                std::memcmp(oldKey, key, static_cast<size_t>(cbKey)) != 0 ||
                std::strcmp(key, "USERS") == 0) {
                return -1;
            }
            inPlace = true;
        }
        // The description keeps everything from its first colon on, with the new name put before
        // it, so "staff:Office" under the new name "crew" becomes "crew:Office". A description
        // without a colon is not carried over.
        const size_t colon = desc.find(':');
        if (hasDesc && colon != std::string::npos &&
            SetText(pGroupDb->pGRPDesc, key, cbKey, pGroup->szName + desc.substr(colon)) != 0) {
            return -1;
        }
    }
    VEXAUSERDB *users = VEXAUserDBOpen();
    if (!users) return ACC_FAIL(ERR_OPEN_FAILED);
    std::string line;
    const int packed = GroupDBPack(pGroup, users, &line);
    VEXAUserDBClose(users);
    if (packed != 0) return -1;
    if (SetText(pGroupDb->pGRPName, key, cbKey, line) != 0) {
        ACC_LOG(LOG_ERR, "VEXABDbSet pGRPName failed, str=%s. vexaerr=0x%04X", line.c_str(),
                VLIBErrGet());
        return -1;
    }
    // A group rewritten in place already has its identifier record. Otherwise the gid key is
    // mapped to the name key.
    if (!inPlace) {
        const std::string idKey = IdKey(pGroup->gid);
        if (VEXABDbSet(pGroupDb->pGRPGID, idKey.c_str(), static_cast<int>(idKey.size()) + 1, key,
                       cbKey) != 0) {
            ACC_LOG(LOG_ERR, "VEXABDbSet pGRPGID failed. vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
