// New builds read each user's privileges and mail address from
// "/etc/vexauser.conf": it is written from the local accounts, with the
// download privilege when the download service is on.
#include "migrate/config_migration.h"
#include "migrate/replacement_file.h"
#include "updater.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>

namespace {

constexpr const char *kMailFile = "/etc/mail";
constexpr int kGuestId = 1025;
constexpr int kPrivilegeWithDownload = 11;
constexpr int kPrivilege = 3;
constexpr int kMailSize = 1024;

struct FreeUsers {
    void operator()(VEXALOCALUSERINFO *head) const { VEXALocalUserInfoFree(&head); }
};

bool DownloadsOn() {
    char value[4] = "";
    const int read = VLIBFileGetKeyValue(SZF_VEXA_INFO, "download_enabled", value, sizeof value, 0);
    if (read < 0)
        VLIBSyslog(LOG_ERR, "%s:%d VLIBFileGetKeyValue failed. vexaerr=[0x%04X]", "updater", __LINE__, VLIBErrGet());
    return read > 0 && std::strcmp(value, "yes") == 0;
}

// The local accounts are enumerated before the file is opened: the
// enumeration may find the account caches stale and write the account
// files again, this one among them, which would leave the lines written
// into a file no longer in place.
bool CreateFile() {
    VEXALOCALUSERINFO *head = nullptr;
    if (VEXALocalUserInfoEnum(&head) < 0) {
        VLIBSyslog(LOG_ERR, "%s:%d VEXALocalUserInfoEnum failed. vexaerr=[0x%04X]", "updater", __LINE__,
                   VLIBErrGet());
        return false;
    }
    std::unique_ptr<VEXALOCALUSERINFO, FreeUsers> users(head);
    // Written whole beside the file and renamed over it: a cut leaves the
    // old privileges or the new ones, never a truncated file.
    updt::ReplacementFile out(SZF_VEXAUSER, 0644, nullptr);
    if (!out.Create()) {
        VLIBSyslog(LOG_ERR, "%s:%d get user uid failed. errno=%d", "updater", __LINE__, errno);
        return false;
    }
    const int privilege = DownloadsOn() ? kPrivilegeWithDownload : kPrivilege;
    bool ok = true;
    for (const VEXALOCALUSERINFO *user = head; user; user = user->pNext) {
        if (user->uid <= kGuestId) continue;
        char mail[kMailSize] = "";
        if (VLIBFileGetKeyValue(kMailFile, user->szName, mail, sizeof mail, 0) < 0) {
            VLIBSyslog(LOG_ERR, "%s:%d VLIBFileGetKeyValue failed. vexaerr=[0x%04X]", "updater", __LINE__,
                       VLIBErrGet());
            mail[0] = '\0';
        }
        if (std::fprintf(out.File(), "%s:%d:%s\n", user->szName, privilege, mail) < 0) {
            VLIBSyslog(LOG_ERR, "%s:%d fprintf failed. errno:%d, message:%m", "updater", __LINE__, errno);
            ok = false;
            break;
        }
    }
    // A file whose lines were not all written is not put in place.
    return ok && out.Commit();
}

} // namespace

extern "C" void UPDTCreateUserPrivilegeFile(void) {
    if (!CreateFile()) VLIBSyslog(LOG_ERR, "%s(%d) Create /etc/vexauser failed.", "updater", __LINE__);
}
