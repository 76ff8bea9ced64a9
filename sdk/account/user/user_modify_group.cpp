// Carrying user renames into the groups' member lists and from there into
// "/etc/group".
#define VEXA_MODULE "user_modify_group"
#include "account/account_internal.h"

#include <set>

using namespace vexa::account;

extern "C" int VEXAUserModifyGroup(const SzHash *pshRename) try {
    if (!pshRename) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXAGROUPDB *set = VEXAGroupDBOpen();
    if (!set) return ACC_FAIL(OpenFailedCode());
    // Every group is read before any is written back: a write moves
    // records under the cursor.
    std::vector<vexa::UniqueMalloc<VEXAGROUP>> all;
    std::set<std::string> seen;
    int result = 0;
    VEXABDbCursorSetType(set->pGRPName, BDB_CURSOR_FIRST);
    for (;;) {
        VEXAGROUP *group = nullptr;
        // Every group that lists the user, system groups included: a
        // member left under its old name would be dropped by the next
        // rebuild.
        if (VEXAGroupDBGetByCursor(set, &group, AUTH_LOCAL, 1) != 0) {
            std::free(group);
            if (VLIBErrGet() != ERR_END_OF_RECORDS) result = -1;
            break;
        }
        VEXABDbCursorSetType(set->pGRPName, BDB_CURSOR_NEXT);
        vexa::UniqueMalloc<VEXAGROUP> owned(group);
        if (seen.insert(group->szName).second) all.push_back(std::move(owned));
    }
    int written = 0;
    bool failedGroup = false;
    char key[kUserKeySize + 1];
    for (size_t i = 0; i < all.size() && result == 0; ++i) {
        const VEXAGROUP *group = all[i].get();
        std::vector<const char *> members;
        bool changed = false;
        for (char **member = group->ppszMember; member && *member; ++member) {
            const char *renamed = nullptr;
            if (UpperKey(*member, key, sizeof(key)) >= 0) renamed = SzVLIBSzHashGetValue(pshRename, key);
            changed = changed || renamed;
            members.push_back(renamed ? renamed : *member);
        }
        // "users" stands for every local account: its own list is never
        // read, and the group cannot be rewritten.
        if (!changed || VLIBUnicodeUTF8StrCaseCmp(group->szName, "users") == 0) continue;
        members.push_back(nullptr);
        VEXAGROUP *copy = nullptr;
        char groupKey[kGroupKeySize + 1];
        const int cbGroupKey = UpperKey(group->szName, groupKey, sizeof(groupKey));
        if (cbGroupKey < 0 || VEXAGroupAlloc2(&copy, group->szName, group->gid, members.data()) != 0) {
            result = -1;
            break;
        }
        // A group that cannot be written is logged; the others still are.
        if (VEXAGroupDBSet(set, groupKey, cbGroupKey, copy) != 0) {
            ACC_LOG(LOG_ERR, "VEXAGroupDBSet %s failed. vexaerr=0x%04X", group->szName, VLIBErrGet());
            failedGroup = true;
        } else {
            ++written;
        }
        std::free(copy);
    }
    if (result == 0 && written > 0 && VEXAGroupDBDump(set) != 0) {
        ACC_LOG(LOG_ERR, "VEXAGroupDBDump failed. vexaerr=0x%04X", VLIBErrGet());
        result = -1;
    }
    VEXAGroupDBClose(set);
    return failedGroup ? -1 : result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
