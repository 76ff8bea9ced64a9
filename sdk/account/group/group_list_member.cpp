// The valid members of a group appended to a list; "users" stands for
// every local user.
#define VEXA_MODULE "group_list_member"
#include "account/account_internal.h"

#include <strings.h>

using namespace vexa::account;

// Appends to the existing list in *ppsl, so entries already in it stay.
extern "C" int VEXAGroupListMember(const char *name, SzList **ppsl) try {
    if (!name || !ppsl || !*ppsl) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // "users" is matched without regard to case and answered by enumerating local users, not from
    // a group record.
    if (strcasecmp(name, "users") == 0) return VEXAUserEnum(ppsl, AUTH_LOCAL) < 0 ? -1 : 0;
    VEXAGROUP *group = nullptr;
    if (VEXAGroupGet(name, &group) != 0) return -1;
    // owner and validOwner free the group and the filtered list on every return, exceptions
    // included.
    vexa::UniqueMalloc<VEXAGROUP> owner(group);
    char *valid = nullptr;
    int cbValid = 0;
    const int result = VEXAUserGetValidUserList(group->ppszMember, &valid, &cbValid);
    vexa::UniqueMalloc<char> validOwner(valid);
    if (result != 0) return -1;
    for (std::string_view member : SplitFields(valid, ',')) {
        // Empty entries, such as the one between the commas of "a,,b", are skipped.
        if (member.empty()) continue;
        if (VLIBSzListPush(ppsl, std::string(member).c_str()) < 0) return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
