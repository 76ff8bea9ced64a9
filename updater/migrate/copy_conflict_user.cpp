// A user-made account whose name the new build needs for a system account
// is copied to a free name, with its password, so that its owner can go
// on logging in under the new name; the old account stays as it is. The
// copy's name is in the migration's record before the account is made, so
// a run started again completes exactly that copy.
#include "migrate/config_migration.h"
#include "migrate/migration_record.h"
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
// The migration's record of the copy of account NAME: key "copy_NAME",
// the copy's name, followed by ":done" once the copy is complete.
constexpr const char *kRecordPrefix = "copy_";
constexpr const char *kRecordDone = ":done";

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

// The first free name NAME1 .. NAME127; empty when there is none.
std::string FreeCopyName(const std::string &name) {
    for (int n = 1; n <= kMaxCopy; ++n) {
        const std::string candidate = name + std::to_string(n);
        if (candidate.size() > kMaxName) break;
        if (!getpwnam(candidate.c_str())) return candidate;
    }
    return "";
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
    // The copy an earlier run recorded making, and whether it was
    // completed; otherwise a free name, recorded before the account is
    // made. No other account is ever taken for a copy, however much it
    // looks like one.
    const std::string key = std::string(kRecordPrefix) + name;
    std::string recorded;
    const int found = UPDTMigrationRecordGet(key.c_str(), &recorded);
    if (found < 0) return -1;
    if (found > 0 && recorded.ends_with(kRecordDone)) return 0;
    const std::string newName = found > 0 ? recorded : FreeCopyName(name);
    if (newName.empty()) return -1;
    if (found == 0 && !UPDTMigrationRecordSet(key.c_str(), newName.c_str())) return -1;

    char lm[kHashSize] = "";
    char nt[kHashSize] = "";
    if (VEXAUserGetSmbPasswd(name, lm, sizeof lm, nt, sizeof nt) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to VEXAUserGetSmbPasswd() user [%s].", "updater", __LINE__, name);
        return -1;
    }

    // The account is made with the empty password, which is then replaced
    // by the old account's stored one. A run cut in between left the
    // recorded account without it: that copy is completed, not made again.
    User copy = getpwnam(newName.c_str()) ? GetUser(newName) : nullptr;
    if (!copy) {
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
    // Complete before the event: a cut between the two loses the event
    // rather than logging it twice.
    if (!UPDTMigrationRecordSet(key.c_str(), (newName + kRecordDone).c_str())) return -1;
    VEXALogSet(kEventClass, kEventLevel, kEventUserCopied, name, newName.c_str(), "", "");
    return 0;
}
