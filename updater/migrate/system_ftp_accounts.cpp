// Old builds had no system FTP accounts: a user could create a group or an
// account named "ftp" or "anonymous", which the FTP server of new builds
// needs for itself with identifier 21. Such user-made entries are copied
// to free names, and the system entries added where missing.
#include "migrate/config_migration.h"
#include "updater.h"

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <initializer_list>
#include <memory>
#include <pwd.h>
#include <string>
#include <syslog.h>

namespace {

constexpr const char *kFtp = "ftp";
constexpr int kMaxGroupCopy = 63;
constexpr int kSystemIdMax = 1024;
constexpr int kEventClass = VEXALOG_CLASS_MAN;
constexpr uint16_t kEventLevel = 1;
constexpr uint32_t kEventGroupCopied = 0x11800602;

struct FreeGroup {
    void operator()(VEXAGROUP *group) const { std::free(group); }
};

// The copy an earlier run made of group "ftp": a group "ftpN" with the
// same identifier. Else the first free name "ftpN"; empty when none.
std::string GroupCopyName(gid_t gid, bool *copied) {
    std::string freeName;
    *copied = false;
    for (int n = 1; n <= kMaxGroupCopy; ++n) {
        const std::string name = kFtp + std::to_string(n);
        const struct group *existing = getgrnam(name.c_str());
        if (existing && existing->gr_gid == gid) {
            *copied = true;
            return name;
        }
        if (!existing && freeName.empty()) freeName = name;
    }
    return freeName;
}

// A user-made group "ftp" is copied to a free name (the group set writes
// the copy; its result is not what decides the step).
bool CopyConflictGroup() {
    const struct group *ftp = getgrnam(kFtp);
    if (!ftp || ftp->gr_gid <= static_cast<gid_t>(kSystemIdMax)) return true;
    bool copied = false;
    const std::string name = GroupCopyName(ftp->gr_gid, &copied);
    if (copied) return true;
    if (name.empty()) return false;
    VEXAGROUP *read = nullptr;
    if (VEXAGroupGet(kFtp, &read) < 0 || !read) {
        std::free(read);
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to VEXAGroupGet() group [ftp].", "updater", __LINE__);
        return false;
    }
    std::unique_ptr<VEXAGROUP, FreeGroup> old(read);
    VEXAGROUP *renamed = nullptr;
    if (VEXAGroupAlloc2(&renamed, name.c_str(), old->gid, old->ppszMember) < 0) return false;
    std::unique_ptr<VEXAGROUP, FreeGroup> copy(renamed);
    if (VEXAGroupSet(nullptr, copy.get()) >= 0)
        VEXALogSet(kEventClass, kEventLevel, kEventGroupCopied, kFtp, name.c_str(), "", "");
    return true;
}

struct SystemLine {
    const char *path;
    const char *line;
};

bool AddFirstLines(std::initializer_list<SystemLine> lines) {
    for (const SystemLine &l : lines) {
        if (VLIBFileAddLine(l.path, nullptr, l.line, 0) < 0) {
            VLIBSyslog(LOG_ERR, "%s (%d) Failed to VLIBFileAddLine in to /etc/shadow.", "updater", __LINE__);
            return false;
        }
    }
    return true;
}

// A system account is added to passwd where the system lookup does not
// find it, and to shadow where that file has no line of it: each file on
// its own, so that a run cut between the two is completed.
bool AddMissingUser(const char *name, const char *passwd, const char *shadow) {
    if (!getpwnam(name) && !AddFirstLines({{"/etc/passwd", passwd}})) return false;
    const int inShadow = UPDTShadowHasEntry(name);
    return inShadow > 0 || (inShadow == 0 && AddFirstLines({{"/etc/shadow", shadow}}));
}

bool AddMissing() {
    if (!getgrnam(kFtp) && !AddFirstLines({{"/etc/group", "ftp:x:21:nobody,ftp,nobody"}})) return false;
    return AddMissingUser("anonymous", "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
                          "anonymous:*:10933:0:99999:7:::") &&
           AddMissingUser(kFtp, "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin", "ftp:*:10933:0:99999:7:::");
}

} // namespace

extern "C" int UPDTAddSystemFtpAccounts(void) {
    const bool ok = CopyConflictGroup() && UPDTCopyConflictUser(kFtp) == 0 &&
                    UPDTCopyConflictUser("anonymous") == 0 && AddMissing();
    if (!ok) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to add ftp user/group.", "updater", __LINE__);
        return -1;
    }
    return 0;
}
