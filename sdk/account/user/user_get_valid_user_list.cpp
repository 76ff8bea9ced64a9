// The valid-user list: the names of a list that exist (users, and with a
// group set "@" group entries), in their stored case, each once, without
// "nobody", joined with ",".
#define VEXA_MODULE "user_get_valid_user_list"
#include "account/account_journal.h"

#include <climits>

using namespace vexa::account;

namespace {

// Writes the joined list into *ppOut, growing it with VEXACheckAndRealloc, and stores its size
// including the NUL in *pcbOut.
int Build(const std::vector<std::string> &names, char **ppOut, int *pcbOut, VEXAGROUPDB *groups,
          VEXAUSERDB *users) {
    std::vector<std::string> seen;
    std::string result;
    // Whether the domain is active is asked at most once per call, and only when a domain name
    // appears.
    int domainActive = -1; // not asked yet
    char key[kUserKeySize];
    char stored[kUserKeySize];
    for (const std::string &name : names) {
        // Empty names and "nobody" in any letter case are dropped.
        if (name.empty() || VLIBUnicodeUTF8StrCaseCmp(name.c_str(), "nobody") == 0) continue;
        const bool domain = IsDomainName(name);
        if (domain) {
            if (domainActive < 0) domainActive = DomainActive() ? 1 : 0;
            if (domainActive == 0) continue;
        }
        // A name whose key cannot be built is skipped without an error.
        const int cbKey = UpperKey(name.c_str(), key, sizeof(key));
        if (cbKey < 0) continue;
        bool duplicate = false;
        // Duplicates are found by upper-cased key, so from "Bob" and "BOB" only the first is kept.
        for (const std::string &taken : seen) duplicate = duplicate || taken == key;
        if (duplicate) continue;
        seen.emplace_back(key);

        std::string output;
        if (name.front() == '@') {
            // An "@" entry with no group set fails the whole call rather than being skipped.
            // VEXAUserGetValidUserList always passes no group set.
            if (!groups) return ACC_FAIL(ERR_BAD_FORMAT);
            // The group key leaves out the "@", and its length is one less. Lengths of 1 or less,
            // or above kGroupKeySize, are skipped.
            const char *groupKey = key + 1;
            const int cbGroupKey = cbKey - 1;
            if (cbGroupKey <= 1 || cbGroupKey > kGroupKeySize) continue;
            // While the domain group database needs a rebuild, domain groups are kept as given,
            // without checking.
            if (domain && VEXABDbDomainIsNeedToRebuild(groups->pGRPName) == 1) {
                output = name;
            } else {
                const int exists = VEXAGroupDBCheckExists(groups, groupKey, cbGroupKey, stored,
                                                          sizeof(stored));
                if (exists < 0) return -1;
                if (exists == 0) continue;
                // An existing group is written in its stored case, prefixed with "@".
                output = std::string("@") + stored;
            }
        } else if (domain && VEXABDbDomainIsNeedToRebuild(users->pPWDName) == 1) {
            output = name;
        } else {
            const int exists = VEXAUserDBCheckExists(users, key, cbKey, stored, sizeof(stored));
            if (exists < 0) return -1;
            // The old name of a rename whose propagation is pending stays
            // for the propagation to rename (account_journal.h).
            if (exists == 0 && !PendingRenameOldName(name.c_str())) continue;
            // An existing user is written in its stored case, while a pending rename's old name is
            // kept as given.
            output = exists == 1 ? std::string(stored) : name;
        }
        if (!result.empty()) result.push_back(',');
        result += output;
    }
    // The joined length plus its terminator must fit in an int.
    if (result.size() >= INT_MAX) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const int cb = static_cast<int>(result.size()) + 1;
    void *buffer = *ppOut;
    if (VEXACheckAndRealloc(&buffer, pcbOut, cb) != 0) {
        *ppOut = nullptr;
        return -1;
    }
    *ppOut = static_cast<char *>(buffer);
    std::memcpy(*ppOut, result.c_str(), static_cast<size_t>(cb));
    *pcbOut = cb;
    return 0;
}

} // namespace

extern "C" int VEXAUserGetValidUserList2(const char *names, char **ppOut, int *pcbOut,
                                         VEXAGROUPDB *pGroupDb, VEXAUSERDB *pUserDb) try {
    // names is split on commas. pGroupDb may be null, but then any "@" entry fails.
    if (!names || !ppOut || !pcbOut || !pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    std::vector<std::string> list;
    for (std::string_view name : SplitFields(names, ',')) list.emplace_back(name);
    return Build(list, ppOut, pcbOut, pGroupDb, pUserDb);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}

extern "C" int VEXAUserGetValidUserList(const char *const *names, char **ppOut, int *pcbOut) try {
    if (!names || !ppOut || !pcbOut) return ACC_FAIL(ERR_BAD_PARAMETERS);
    std::vector<std::string> list;
    for (const char *const *name = names; *name; ++name) list.emplace_back(*name);
    // This variant opens its own user set and closes it after Build.
    VEXAUSERDB *set = VEXAUserDBOpen();
    if (!set) return ACC_FAIL(OpenFailedCode());
    const int result = Build(list, ppOut, pcbOut, nullptr, set);
    VEXAUserDBClose(set);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
