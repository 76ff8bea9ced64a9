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

// The copy an earlier run made of OLD: an account NAME<n> with OLD's
// password, description and expiry. Else the first free name; empty when
// there is none.
std::string CopyName(const std::string &name, const VEXAUSER &old, bool *copied) {
    std::string freeName;
    *copied = false;
    for (int n = 1; n <= kMaxCopy; ++n) {
        const std::string candidate = name + std::to_string(n);
        if (candidate.size() > kMaxName) break;
        if (!getpwnam(candidate.c_str())) {
            if (freeName.empty()) freeName = candidate;
            continue;
        }
        User other = GetUser(candidate);
        if (other && other->uid > kSystemIdMax && Same(other->szPasswd, old.szPasswd) &&
            Same(other->szDesc, old.szDesc) && other->expire == old.expire) {
            *copied = true;
            return candidate;
        }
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
    bool copied = false;
    const std::string newName = CopyName(name, *old, &copied);
    if (copied) return 0;
    if (newName.empty()) return -1;
    char lm[kHashSize] = "";
    char nt[kHashSize] = "";
    if (VEXAUserGetSmbPasswd(name, lm, sizeof lm, nt, sizeof nt) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to VEXAUserGetSmbPasswd() user [%s].", "updater", __LINE__, name);
        return -1;
    }

    VEXAUSER *made = nullptr;
    if (VEXAUserAlloc(&made, newName.c_str(), "", -1, kCopyGroup, old->szDesc, "", "", old->expire, "", 0) < 0) {
        std::free(made);
        return -1;
    }
    User copy(made);
    // The set writes the new account's identifiers into the record.
    if (VEXAUserSet(nullptr, copy.get()) < 0) return -1;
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
