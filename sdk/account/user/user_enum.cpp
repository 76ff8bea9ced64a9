// The names of the accounts of chosen kinds that the listing rules show;
// with flag 4 first the domain accounts that the share write lists name.
#define VEXA_MODULE "user_enum"
#include "account/account_internal.h"

#include <strings.h>

using namespace vexa::account;

namespace {

// Walks the name database of an open user set: each (name, uid).
template <typename Visit>
int WalkNames(VEXAUSERDB *set, Visit visit) {
    // Returns -1 if the cursor cannot be placed on the first record. Otherwise it returns 0 after
    // the last record, or the failure code.
    if (VEXABDbCursorSetType(set->pPWDName, BDB_CURSOR_FIRST) != 0) return -1;
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    int result = 0;
    for (;;) {
        // Each get reads the current record, and the type is then set to NEXT for the following
        // get. ERR_END_OF_RECORDS is the normal end; any other error is reported as an enumeration
        // failure.
        if (VEXABDbCursorGet(set->pPWDName, 1, &key, &cbKey, &value, &cbValue) != 0) {
            if (VLIBErrGet() != ERR_END_OF_RECORDS) result = ACC_FAIL(ERR_USER_ENUM_FAILED);
            break;
        }
        VEXABDbCursorSetType(set->pPWDName, BDB_CURSOR_NEXT);
        // strnlen keeps the view within cbValue bytes and stops at the first NUL, if there is one.
        const std::string_view line(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue));
        const std::vector<std::string_view> fields = SplitFields(line);
        // Records with fewer than three fields or an empty name are skipped, not treated as
        // errors.
        if (fields.size() < 3 || fields[0].empty()) continue;
        // A nonzero return from visit stops the walk with -1.
        if (visit(std::string(fields[0]), LeadingNumber(fields[2])) != 0) {
            result = -1;
            break;
        }
    }
    VEXABDbCursorSetType(set->pPWDName, BDB_CURSOR_NEXT);
    // key and value are freed once here, after the last get, on every way out of the loop.
    std::free(key);
    std::free(value);
    return result;
}

// Tries a case-insensitive compare at every offset. For example, "CORP\Domain Users" matches at
// offset 4. A group shorter than the needle returns false.
bool ContainsDomainUsers(std::string_view group) {
    const std::string_view needle = "\\domain users";
    for (size_t i = 0; i + needle.size() <= group.size(); ++i) {
        if (strncasecmp(group.data() + i, needle.data(), needle.size()) == 0) return true;
    }
    return false;
}

// The domain accounts named in the write lists of the shares.
int ShareDomainUsers(SzList **ppsl, int *count) {
    // The share database is read under the SMB lock, taken shared and non-blocking. Failing to get
    // the lock fails the whole call.
    if (VLIBFileLock(LOCK_SMB | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    VEXABDb *shares = VEXAShareDBOpen();
    std::vector<std::string> names;
    bool allDomainUsers = false;
    if (shares) {
        VEXABDbCursorSetType(shares, BDB_CURSOR_FIRST);
        VEXASHARE *share = nullptr;
        // Once a "\domain users" group is found the scan stops, because every domain account is
        // then collected from the user database below.
        while (!allDomainUsers && VEXAShareDBCursorGet(shares, &share) == 0) {
            VEXABDbCursorSetType(shares, BDB_CURSOR_NEXT);
            // A plain entry counts only if IsDomainName accepts it. An "@" entry names a group,
            // whose domain members are taken instead.
            for (std::string_view entry : SplitFields(share->szRWList, ',')) {
                if (entry.empty()) continue;
                if (entry.front() != '@') {
                    if (IsDomainName(entry)) names.emplace_back(entry);
                    continue;
                }
                const std::string group(entry.substr(1));
                if (ContainsDomainUsers(group)) {
                    allDomainUsers = true;
                    break;
                }
                VEXAGROUP *record = nullptr;
                if (VEXAGroupGet(group.c_str(), &record) == 0) {
                    for (char **member = record->ppszMember; *member; ++member) {
                        if (IsDomainName(*member)) names.emplace_back(*member);
                    }
                }
                std::free(record);
            }
        }
        std::free(share);
        VEXAShareDBClose(shares);
    }
    // The SMB lock is released before the password lock is taken, so the two are not held
    // together.
    VLIBFileUnlock(LOCK_SMB);
    if (allDomainUsers) {
        if (VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
        if (VEXAUSERDB *set = VEXAUserDBOpen()) {
            WalkNames(set, [&](const std::string &name, long long) {
                if (IsDomainName(name)) names.push_back(name);
                return 0;
            });
            VEXAUserDBClose(set);
        }
        VLIBFileUnlock(LOCK_PASSWD);
    }
    // Each pushed value is added to count, so count tallies only what PushUnique reports as added;
    // a negative value aborts the call.
    for (const std::string &name : names) {
        const int pushed = PushUnique(ppsl, name.c_str());
        if (pushed < 0) return -1;
        *count += pushed;
    }
    return 0;
}

} // namespace

// Pushes names onto an existing list and returns how many were pushed, or -1. flags must include
// at least one of the three kinds.
extern "C" int VEXAUserEnum(SzList **ppsl, int flags) try {
    if (!ppsl || !*ppsl || !(flags & (AUTH_LOCAL | AUTH_DOMAIN | AUTH_DOMAIN_IN_SHARE))) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    int count = 0;
    // With the share flag, every push is unique, since share names may already be listed.
    // Otherwise names are pushed as found, duplicates included.
    const bool unique = (flags & AUTH_DOMAIN_IN_SHARE) != 0;
    if (unique && ShareDomainUsers(ppsl, &count) != 0) return -1;
    // With only the share flag set, the share count is the result.
    if (!(flags & (AUTH_LOCAL | AUTH_DOMAIN))) return count;
    if (VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    if (VEXAUSERDB *set = VEXAUserDBOpen()) {
        result = WalkNames(set, [&](const std::string &name, long long uid) {
            // Each name is classed by IsDomainName and kept only if that kind was asked for and
            // UserIsListed accepts it.
            const int kind = IsDomainName(name) ? AUTH_DOMAIN : AUTH_LOCAL;
            if (!(flags & kind) || !UserIsListed(name, uid)) return 0;
            const int pushed = unique ? PushUnique(ppsl, name.c_str())
                                      : (VLIBSzListPush(ppsl, name.c_str()) < 0 ? -1 : 1);
            if (pushed < 0) return -1;
            count += pushed;
            return 0;
        });
        VEXAUserDBClose(set);
    } else {
        VEXA_ERR(OpenFailedCode());
    }
    // A failed unlock overrides the result, even a successful one.
    if (VLIBFileUnlock(LOCK_PASSWD) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result < 0 ? -1 : count;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
