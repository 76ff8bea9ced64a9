// The mail service of new builds runs under system groups and accounts of
// its own; each is added as the first line of its file where the system
// lookup (for shadow: the file) does not find it.
#include "migrate/config_migration.h"
#include "updater.h"

#include <grp.h>
#include <pwd.h>
#include <syslog.h>

namespace {

struct Entry {
    bool group;        // a group, else a user
    const char *name;  // what the system lookup must find
    const char *line;  // the group or passwd line
    const char *shadow; // the shadow line of a user
};
constexpr Entry kEntries[] = {
    {true, "postfix", "postfix:x:125:postfix", nullptr},
    {true, "maildrop", "maildrop:x:126:", nullptr},
    {true, "dovecot", "dovecot:x:143:dovecot", nullptr},
    {false, "postfix", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin", "postfix:*:10933:0:99999:7:::"},
    {false, "dovecot", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin", "dovecot:*:10933:0:99999:7:::"},
};

bool AddFirst(const char *path, const char *line) {
    if (VLIBFileAddLine(path, nullptr, line, 0) >= 0) return true;
    VLIBSyslog(LOG_ERR, "%s:%d Failed to VLIBFileAddLine in to %s.", "updater", __LINE__, path);
    return false;
}

// A user goes into passwd and shadow one after the other: each file is
// checked on its own, so that a run cut between the two is completed.
bool AddMissing(const Entry &e) {
    if (e.group) return getgrnam(e.name) || AddFirst("/etc/group", e.line);
    if (!getpwnam(e.name) && !AddFirst("/etc/passwd", e.line)) return false;
    const int inShadow = UPDTShadowHasEntry(e.name);
    return inShadow > 0 || (inShadow == 0 && AddFirst("/etc/shadow", e.shadow));
}

} // namespace

extern "C" void UPDTAddMailServiceAccounts(void) {
    for (const Entry &e : kEntries) {
        if (!AddMissing(e)) {
            VLIBSyslog(LOG_ERR, "%s(%d) Create postora users failed.", "updater", __LINE__);
            return;
        }
    }
}
