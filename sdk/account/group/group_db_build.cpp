// Building the group set from "/etc/group" (members filtered through the
// user set), the identifier counter, the domain groups and
// "/etc/group_desc", with the stamps.
#define VEXA_MODULE "group_db_build"
#include "account/account_set_family.h"

using namespace vexa::account;

namespace vexa::account {

// The stamps of the group set (also after a dump).
int GroupDbConfSyncTimeSet(VEXAGROUPDB *set) {
    for (const auto &[db, source] : {std::pair{set->pGRPGID, SZF_GROUP}, std::pair{set->pGRPName, SZF_GROUP},
                                     std::pair{set->pGRPDesc, SZF_GROUP_DESC}}) {
        if (StampFromFile(db, source) != 0 && VLIBErrGet() != ERR_STAT_FAILED) return -1;
    }
    return 0;
}

} // namespace vexa::account

extern "C" int VEXAGroupDBBuild(VEXAGROUPDB *pGroupDb) try {
    if (!pGroupDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXAUSERDB *users = VEXAUserDBOpen();
    if (!users) return ACC_FAIL(ERR_OPEN_FAILED);
    // Members from the fourth field, filtered through the user set; the
    // stored line ends with them (fields after the fourth are dropped).
    char *valid = nullptr;
    int cbValid = 0;
    vexa::UniqueMalloc<char> validOwner;
    const auto groupLine = [&](std::string_view line, const std::vector<std::string_view> &fields,
                               std::string *text) {
        const size_t membersAt = fields[0].size() + fields[1].size() + fields[2].size() + 3;
        const std::string members(fields[3]);
        const int listed = VEXAUserGetValidUserList2(members.c_str(), &valid, &cbValid, nullptr, users);
        validOwner.release();
        validOwner.reset(valid);
        if (listed != 0) {
            ACC_LOG(LOG_ERR, "VEXAUserGetValidUserList2() failed! vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
        *text = std::string(line.substr(0, membersAt)) + valid;
        return 0;
    };
    const int built = FamilyIdLinesBuild(kGroupFamily, pGroupDb, groupLine);
    VEXAUserDBClose(users);
    if (built != 0) {
        ACC_LOG(LOG_ERR, "GroupDBGroupBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (FamilyNextIdBuild(kGroupFamily, pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDBNextGidBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (GroupDBDomainBuild(pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDBDomainBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        ReportDomainBuildFailure();
    }
    if (FamilyLineBuild(kGroupFamily, pGroupDb->pGRPDesc, SZF_GROUP_DESC) != 0) {
        ACC_LOG(LOG_ERR, "GroupDBGetLineBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (GroupDbConfSyncTimeSet(pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDbConfSyncTimeSet() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
