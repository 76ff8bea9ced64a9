// The rsync daemon of old firmware ran chrooted; the new one must not, and
// its configuration and secrets files get the modes and owner it expects.
#include "migrate/service_migration.h"
#include "updater.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kConf = "/etc/rsyncd.conf";
constexpr const char *kSecrets = "/etc/rsyncd.secrets";
constexpr const char *kNoChroot = "use chroot = no";
constexpr const char *kLockFile = "lock file =";
constexpr int kLineSize = 64;
constexpr mode_t kConfMode = 0644;
constexpr mode_t kSecretsMode = 0640;
constexpr uid_t kSecretsOwner = 0;
constexpr gid_t kSecretsGroup = 25;

} // namespace

extern "C" void UpdateRsyncdConf(void) {
    char line[kLineSize];
    const int found = VLIBFileGetLine(kConf, kNoChroot, line, sizeof line, 0);
    if (found > 0) {
        chmod(kConf, kConfMode);
    } else if (found == 0) {
        if (VLIBFileAddLine(kConf, kLockFile, kNoChroot, OP_ADD_AFTER) < 0) {
            VLIBSyslog(LOG_ERR,
                       "%s %s(%d) : VLIBFileAddLine(szFile=[%s] szKey=[%s] szLine=[%s] flag=OP_FIND_PREFIX) fail",
                       "updater", "UpdateRsyncdConf", __LINE__, kConf, "NetBackup", kNoChroot);
        } else {
            chmod(kConf, kConfMode);
        }
    }
    // The secrets file belongs to the daemon's group whatever became of the
    // configuration.
    chmod(kSecrets, kSecretsMode);
    if (chown(kSecrets, kSecretsOwner, kSecretsGroup) != 0) {
        // Nothing to do when there is no secrets file.
    }
}
