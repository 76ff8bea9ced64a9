// A user-made account whose name the new build needs for a system account
// is copied to a free name, with its password, so that its owner can go
// on logging in under the new name; the old account stays as it is.
#include "migrate/config_migration.h"
#include "updater.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <string>
#include <syslog.h>


namespace {

constexpr int kMaxCopy = 127;
constexpr size_t kMaxName = 63;
constexpr int kSystemIdMax = 1024;
constexpr int kCopyGroup = 100;
constexpr int kHashSize = 33;
constexpr int kEventClass = VEXALOG_CLASS_MAN;
constexpr uint16_t kEventLevel = 1;
constexpr uint32_t kEventUserCopied = 0x11800E02;

struct FreeUser {
    void operator()(VEXAUSER *user) const { std::free(user); }
};
using User = std::unique_ptr<VEXAUSER, FreeUser>;

User GetUser(const std::string &name) {
    VEXAUSER *user = nullptr;
    if (VEXAUserGet(name.c_str(), &user) < 0 || !user) {
        std::free(user);
        return nullptr;
    }
    return User(user);
}

bool Same(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// Whether a stored crypt string is that of the empty password.
bool HoldsEmptyPassword(const char *crypt) {
    if (!crypt || !*crypt) return true;
    const char *made = SzSDKIWrapMD5Encrypt("", crypt);
    return made && std::strcmp(made, crypt) == 0;
}

// What an earlier run left of a copy of OLD under NAME<n>.
enum class Earlier { kNone, kWhole, kWithoutPassword };

// An account of this name that an earlier run made: one with OLD's
// description and expiry in the copies' group holding OLD's password
// (whole), or the empty one it was made with (the run was cut before the
// password was copied).
Earlier EarlierCopy(const VEXAUSER &other, const VEXAUSER &old) {
    if (other.uid <= kSystemIdMax || !Same(other.szDesc, old.szDesc) || other.expire != old.expire) {
        return Earlier::kNone;
    }
    if (Same(other.szPasswd, old.szPasswd)) return Earlier::kWhole;
    if (other.gid == kCopyGroup && HoldsEmptyPassword(other.szPasswd)) return Earlier::kWithoutPassword;
    return Earlier::kNone;
}

// The copy an earlier run made of OLD, and how far it got; else the first
// free name (empty when there is none) and kNone.
std::string CopyName(const std::string &name, const VEXAUSER &old, Earlier *earlier) {
    std::string freeName;
    *earlier = Earlier::kNone;
    for (int n = 1; n <= kMaxCopy; ++n) {
        const std::string candidate = name + std::to_string(n);
        if (candidate.size() > kMaxName) break;
        if (!getpwnam(candidate.c_str())) {
            if (freeName.empty()) freeName = candidate;
            continue;
        }
        User other = GetUser(candidate);
        if (other && (*earlier = EarlierCopy(*other, old)) != Earlier::kNone) return candidate;
    }
    return freeName;
}

} // namespace

extern "C" int UPDTCopyConflictUser(const char *name) {
    if (!name) return -1;
    const struct passwd *system = getpwnam(name);
    if (!system || system->pw_uid <= static_cast<uid_t>(kSystemIdMax)) return 0;

    User old = GetUser(name);
    if (!old) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to VEXAUserGet() user [%s].", "updater", __LINE__, name);
        return -1;
    }
    Earlier earlier = Earlier::kNone;
    const std::string newName = CopyName(name, *old, &earlier);
    if (earlier == Earlier::kWhole) return 0;
    if (newName.empty()) return -1;
    char lm[kHashSize] = "";
    char nt[kHashSize] = "";
    if (VEXAUserGetSmbPasswd(name, lm, sizeof lm, nt, sizeof nt) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to VEXAUserGetSmbPasswd() user [%s].", "updater", __LINE__, name);
        return -1;
    }

    // The account is made with the empty password, which is then replaced
    // by the old account's stored one. A run cut in between left the
    // account without it: that copy is completed, not made again.
    User copy;
    if (earlier == Earlier::kWithoutPassword) {
        copy = GetUser(newName);
        if (!copy) return -1;
    } else {
        VEXAUSER *made = nullptr;
        if (VEXAUserAlloc(&made, newName.c_str(), "", -1, kCopyGroup, old->szDesc, "", "", old->expire, "", 0) < 0) {
            std::free(made);
            return -1;
        }
        copy.reset(made);
        // The set writes the new account's identifiers into the record.
        if (VEXAUserSet(nullptr, copy.get()) < 0) return -1;
    }
    VEXAUSER *const users[] = {copy.get()};
    const char *const crypts[] = {old->szPasswd ? old->szPasswd : ""};
    const char *const lms[] = {lm};
    const char *const nts[] = {nt};
    if (VEXAUserSetPasswd(users, crypts, lms, nts, 1) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to VEXAUserSetPasswd() user [%s].", "updater", __LINE__, newName.c_str());
        return -1;
    }
    VEXALogSet(kEventClass, kEventLevel, kEventUserCopied, name, newName.c_str(), "", "");
    return 0;
}
