// Reading one account, and its Samba password hashes, by name.
#define VEXA_MODULE "user_get"
#include "account/account_internal.h"

using namespace vexa::account;

namespace {

// Runs work(set, key, cbKey) on the process's held user set under the
// password lock held shared.
template <typename Work>
int WithUserSet(const char *name, Work work) {
    // The key is the upper-cased name, and the length UpperKey returns is passed on as cbKey.
    char key[kUserKeySize];
    const int cbKey = UpperKey(name, key, sizeof(key));
    if (cbKey < 0) {
        ACC_LOG(LOG_ERR, "VLIBUnicodeUTF8StrUpper failed, str=%s", name);
        return -1;
    }
    // The lock is taken only after the key is built, so a bad name fails without locking.
    if (VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    {
        // The inner block ends the borrowed set's lifetime before the lock is released.
        BorrowedUserSet set;
        if (set.get()) {
            result = work(set.get(), key, cbKey);
        } else {
            VEXA_ERR(OpenFailedCode());
        }
    }
    if (VLIBFileUnlock(LOCK_PASSWD) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result;
}

} // namespace

// A null or empty name is rejected before any lock is taken.
extern "C" int VEXAUserGet(const char *name, VEXAUSER **ppUser) try {
    if (!name || !*name || !ppUser) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return WithUserSet(name, [ppUser](VEXAUSERDB *set, const char *key, int cbKey) {
        return VEXAUserDBGet(set, key, cbKey, ppUser);
    });
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}

extern "C" int VEXAUserGetSmbPasswd(const char *name, char *lm, int cbLm, char *nt, int cbNt) try {
    // Both buffers must be exactly 33 bytes: up to 32 hash characters plus a NUL.
    if (!name || !*name || !lm || !nt || cbLm != 33 || cbNt != 33) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    return WithUserSet(name, [=](VEXAUSERDB *set, const char *key, int cbKey) {
        if (!set->pPWDSMB) return ACC_FAIL(ERR_PERMISSION_DENIED); // root's alone
        std::string line;
        if (GetText(set->pPWDSMB, key, cbKey, &line) != 0) {
            // A missing key is reported as ERR_USER_NOT_FOUND; other read errors keep their own
            // code.
            if (VLIBErrGet() == ERR_NOT_FOUND) VEXA_ERR(ERR_USER_NOT_FOUND);
            return -1;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        // The line must have 7 fields, and fields 2 and 3 may hold at most 32 characters each. For
        // example, a 32-character hash copies 32 bytes, and the NUL lands at index 32.
        if (fields.size() != 7 || fields[2].size() > 32 || fields[3].size() > 32) {
            return ACC_FAIL(ERR_BAD_FORMAT);
        }
        std::memcpy(lm, fields[2].data(), fields[2].size());
        lm[fields[2].size()] = '\0';
        std::memcpy(nt, fields[3].data(), fields[3].size());
        nt[fields[3].size()] = '\0';
        return 0;
    });
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
