// Rules shared by the account databases: guest support, the listing rule,
// domain membership and the domain failure report.
#define VEXA_MODULE "account_rules"
#include "account_internal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Declared for posix_spawn, which hands the child this process's environment.
extern char **environ;

namespace vexa::account {

bool GuestSupport() {
    // Read once per process: only a found value of exactly "no" disables guest support; a missing
    // file, a missing key or any other value leaves it on.
    static int flag = -1;
    if (flag < 0) {
        char value[16] = "";
        const int found = VLIBFileGetKeyValue(SZF_VEXA_INFO_DEFS, "guestsupport", value,
                                              sizeof(value), 0);
        flag = found > 0 && std::strcmp(value, "no") == 0 ? 0 : 1;
    }
    return flag == 1;
}

bool UserIsListed(std::string_view name, long long uid) {
    // Uid 0 is listed only under the name root, compared without regard to case.
    const bool rootOk = uid != 0 || VLIBUnicodeUTF8StrCaseCmp(std::string(name).c_str(), "root") == 0;
    if (!rootOk) return false;
    if (IsDomainName(name) || uid == -1) return true;
    // Compared unsigned against USER_UID_MIN; domain names and uid -1 were already accepted above.
    const auto unsignedUid = static_cast<uint32_t>(uid);
    if (unsignedUid < USER_UID_MIN) return false;
    return !(uid == USER_UID_GUEST && !GuestSupport());
}

bool DomainActive() {
    char workgroup[512];
    int member = 0, samba = 0;
    if (VEXAWinsQuery1(workgroup, sizeof(workgroup), &member, &samba) != 0) return false;
    // A failed query counts as not a member.
    return member == 1 && samba == 1;
}

void ReportDomainBuildFailure() {
    const char *argv[] = {"/usr/vexa/bin/vexalogset1", "sys", "err", "0x1180050A", nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) == 0) {
        int status = 0;
        // Waits for the child only to reap it, retrying on EINTR; a spawn failure and the exit
        // status are both ignored.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace vexa::account
