// The group line of a record (the classic four fields), members filtered
// through the user set; groups above 65535 get "nobody" around the
// members.
#define VEXA_MODULE "group_db_pack"
#include "account/account_internal.h"

namespace vexa::account {

int GroupDBPack(const VEXAGROUP *group, VEXAUSERDB *users, std::string *line) {
    if (!group || !group->szName || !users || !line) return ACC_FAIL(ERR_BAD_PARAMETERS);
    std::string members;
    for (char **member = group->ppszMember; member && *member; ++member) {
        if (!members.empty()) members.push_back(',');
        members += *member;
    }
    char *valid = nullptr;
    int cbValid = 0;
    if (VEXAUserGetValidUserList2(members.c_str(), &valid, &cbValid, nullptr, users) != 0) {
        std::free(valid);
        ACC_LOG(LOG_ERR, "VEXAGroupDBPackFromUnix failed. vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    const std::string list(valid);
    std::free(valid);
    *line = std::string(group->szName) + ":x:" + std::to_string(group->gid) + ":";
    if (static_cast<uint32_t>(group->gid) > GROUP_SYSTEM_GID_MAX) {
        *line += list.empty() ? "nobody,nobody" : "nobody," + list + ",nobody";
    } else {
        *line += list;
    }
    return 0;
}

} // namespace vexa::account
