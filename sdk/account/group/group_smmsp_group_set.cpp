// Keeping the members of the mail group "smmsp" in step with account
// changes: add a name, rename one, or remove one.
#define VEXA_MODULE "group_smmsp_group_set"
#include "account/account_internal.h"

using namespace vexa::account;

// op selects add (newName), rename (oldName to newName) or remove (oldName). The member list is
// rewritten whole through VEXAGroupSet, which takes its own locks.
extern "C" int VEXASmmspGroupSet(const char *oldName, const char *newName, int op) try {
    if ((op == SMMSP_OP_ADD && !newName) || (op == SMMSP_OP_RENAME && (!oldName || !newName)) ||
        (op == SMMSP_OP_REMOVE && !oldName) || op < SMMSP_OP_ADD || op > SMMSP_OP_REMOVE) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    SzList *list = PslVLIBSzListAlloc(0);
    if (!list) return -1;
    // When no "smmsp" group is found, the list starts from the single member "smmsp". Any other
    // failure stops here.
    if (VEXAGroupListMember("smmsp", &list) != 0) {
        if (VLIBErrGet() != ERR_GROUP_NOT_FOUND) {
            ACC_LOG(LOG_ERR, "VEXAGroupListMember [%s] failed. vexaerr=0x%04X", "smmsp", VLIBErrGet());
            VLIBSzListFree(list);
            return -1;
        }
        VLIBSzListReset(list);
        VLIBSzListPush(&list, "smmsp");
    }
    std::vector<std::string> members;
    for (int i = 0; i < list->nItem; ++i) members.emplace_back(SzVLIBSzListGet(list, i));
    VLIBSzListFree(list);
    // The loop runs backwards so that erasing at i leaves the indices still to visit unchanged.
    // Every case-insensitive match is handled, so removing "bob" from ["a","Bob","bob"] leaves
    // ["a"].
    for (size_t i = members.size(); i-- > 0;) {
        if (op == SMMSP_OP_ADD || VLIBUnicodeUTF8StrCaseCmp(members[i].c_str(), oldName) != 0) continue;
        if (op == SMMSP_OP_RENAME) members[i] = newName;
        else members.erase(members.begin() + static_cast<long>(i));
    }
    if (op == SMMSP_OP_ADD) members.emplace_back(newName);
    std::vector<const char *> pointers;
    for (const std::string &member : members) pointers.push_back(member.c_str());
    pointers.push_back(nullptr);
    VEXAGROUP *group = nullptr;
    // VEXAGroupSet gets "smmsp" as the old name, so it updates a stored group and answers
    // ERR_GROUP_NOT_FOUND when none exists.
    if (VEXAGroupAlloc2(&group, "smmsp", 25, pointers.data()) != 0) return -1;
    const int result = VEXAGroupSet("smmsp", group);
    // The group from VEXAGroupAlloc2 is freed whether or not the write succeeded.
    std::free(group);
    if (result != 0) {
        ACC_LOG(LOG_ERR, "VEXAGroupSet [%s] failed. vexaerr=0x%04X", "smmsp", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
