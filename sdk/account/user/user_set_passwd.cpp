// Replacing the stored password hashes of accounts (shadow crypt, Samba
// LM and NT) without knowing the passwords.
#define VEXA_MODULE "user_set_passwd"
#include "account/account_internal.h"

#include <cstdio>

using namespace vexa::account;

// Each of the n accounts gets the crypt hash in its shadow line and the LM and NT hashes in its
// Samba line. An entry with a null pointer or a refused hash is skipped without failing the call.
// The call returns 0 only when every store succeeded, at least one Samba line changed and the set
// was dumped; otherwise it returns -1.
extern "C" int VEXAUserSetPasswd(VEXAUSER *const *ppUser, const char *const *crypts,
                                 const char *const *lms, const char *const *nts, int n) try {
    if (!ppUser || !crypts || !lms || !nts || n < 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // With nothing to change, the call returns before taking the lock or opening the set.
    if (n == 0) return 0;
    // From here on, every return except the exception handlers releases LOCK_PASSWD again.
    if (VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    VEXAUSERDB *set = VEXAUserDBOpen();
    // A set that does not hold the secret databases is refused with ERR_PERMISSION_DENIED; a
    // failed open reports whatever OpenFailedCode gives.
    if (!set || !HoldsSecrets(set)) {
        VEXA_ERR(set ? ERR_PERMISSION_DENIED : OpenFailedCode());
        if (set) VEXAUserDBClose(set);
        VLIBFileUnlock(LOCK_PASSWD);
        return -1;
    }
    int result = 0;
    int smbWritten = 0;
    char key[kUserKeySize];
    // The loop ends at the first hard failure; skipped entries leave result at 0.
    for (int i = 0; i < n && result == 0; ++i) {
        const VEXAUSER *user = ppUser[i];
        if (!user || !user->szName || !crypts[i] || !lms[i] || !nts[i]) continue;
        // A hash that would split or end its line is refused.
        if (std::strpbrk(crypts[i], ":\n") || std::strpbrk(lms[i], ":\n") ||
            std::strpbrk(nts[i], ":\n")) {
            ACC_LOG(LOG_NOTICE, "bad password hash for [%s], skipped", user->szName);
            continue;
        }
        // Both databases are keyed by the upper-cased name. A name that cannot be turned into a
        // key fails the whole call rather than being skipped.
        const int cbKey = UpperKey(user->szName, key, sizeof(key));
        if (cbKey < 0) {
            result = -1;
            break;
        }
        std::string line;
        // An account without a shadow line is skipped whole, so its Samba line is not touched
        // either.
        if (GetText(set->pPWDShadow, key, cbKey, &line) != 0) {
            ACC_LOG(LOG_NOTICE, "VEXABDbGet pPWDShadow [%s] failed. vexaerr=0x%04X", key, VLIBErrGet());
            continue;
        }
        std::vector<std::string_view> fields = SplitFields(line);
        // Only a line with exactly 9 fields is rewritten. Fields 0, 2 and 7 are kept, field 1
        // becomes the new hash, and fields 3 to 6 become 0, 99999, 7 and empty. Example:
        // "bob:old:19000:1:30:5:10:20000:" becomes "bob:<crypt>:19000:0:99999:7::20000:".
        if (fields.size() == 9) {
            const std::string shadow = std::string(fields[0]) + ":" + crypts[i] + ":" +
                                       std::string(fields[2]) + ":0:99999:7::" +
                                       std::string(fields[7]) + ":";
            if (SetText(set->pPWDShadow, key, cbKey, shadow) != 0) {
                ACC_LOG(LOG_ERR, "VEXABDbSet pPWDShadow failed. vexaerr=0x%04X", VLIBErrGet());
                result = -1;
                break;
            }
        }
        // When the Samba line is missing, the shadow change made above for this account stays in
        // the set.
        if (GetText(set->pPWDSMB, key, cbKey, &line) != 0) {
            ACC_LOG(LOG_NOTICE, "VEXABDbGet pPWDSMB [%s] failed. vexaerr=0x%04X", key, VLIBErrGet());
            continue;
        }
        fields = SplitFields(line);
        // Only a line with exactly 7 fields is rewritten: fields 0, 1, 4 and 5 are kept, and
        // fields 2 and 3 take the LM and NT hashes.
        if (fields.size() == 7) {
            const std::string smb = std::string(fields[0]) + ":" + std::string(fields[1]) + ":" +
                                    lms[i] + ":" + nts[i] + ":" + std::string(fields[4]) + ":" +
                                    std::string(fields[5]) + ":";
            if (SetText(set->pPWDSMB, key, cbKey, smb) != 0) {
                ACC_LOG(LOG_ERR, "VEXABDbSet pPWDSMB failed. vexaerr=0x%04X", VLIBErrGet());
                result = -1;
                break;
            }
            ++smbWritten;
        }
    }
    if (result == 0) {
        // If no Samba line was replaced, the call fails and nothing is dumped, even when shadow
        // lines changed.
        if (smbWritten == 0) {
            result = -1;
        } else if (VEXAUserDBDump(set) != 0) {
            result = -1;
        }
    }
    VEXAUserDBClose(set);
    // A failed unlock overrides the result, even a successful one.
    if (VLIBFileUnlock(LOCK_PASSWD) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
