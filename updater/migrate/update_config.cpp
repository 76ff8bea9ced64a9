// The batch of configuration migrations run after flashing: files the new
// build no longer has, the system accounts and settings it expects, in a
// fixed order, each under its migration flag.
#include "flash/flash.h"
#include "migrate/config_migration.h"
#include "updater.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kFunction = "UPDTUpdateConfig";
// Commands are formatted into buffers of this size.
constexpr size_t kMaxCommand = 1024;

// Removes PATH; a file that is not there counts as removed. On any other
// error logs "Failed to update [PATH]", or "Failed to remove SHOWN" when
// SHOWN is given, and returns false.
bool RemoveFile(const char *path, const char *shown = nullptr) {
    if (unlink(path) == 0 || errno == ENOENT) return true;
    const int error = errno;
    if (shown)
        VLIBSyslog(LOG_ERR, "%s:%d(%s) Failed to remove %s, errno=(%d)[%s]", "updater", __LINE__, kFunction, shown,
                   error, std::strerror(error));
    else
        VLIBSyslog(LOG_ERR, "%s:%d(%s) Failed to update [%s], errno=(%d)[%s]", "updater", __LINE__, kFunction, path,
                   error, std::strerror(error));
    return false;
}

// Runs COMMAND through the shell; a non-zero result is logged.
bool RunLogged(const std::string &command) {
    if (command.size() >= kMaxCommand) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", "updater", __LINE__, kFunction,
                   command.c_str(), ENAMETOOLONG, std::strerror(ENAMETOOLONG));
        return false;
    }
    const int status = std::system(command.c_str());
    if (status == 0) return true;
    const int error = errno;
    VLIBSyslog(LOG_ERR, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", "updater", __LINE__, kFunction,
               command.c_str(), error, std::strerror(error));
    return false;
}

// The old writeable area's start-up files go; its configuration and logs
// are saved on the volume (quoted for the shell: a volume path is no fixed
// text).
bool SaveWriteableArea() {
    bool ok = RemoveFile("/etc/rc", "/etc/rc");
    ok = RemoveFile("/etc/fstab", "/etc/fstab") && ok;
    const std::string saved = UPDTShellWord(std::string(gUpdate.szVolume) + "/s@vedconfig");
    ok = RunLogged("/bin/mkdir -p " + saved) && ok;
    return RunLogged("/bin/cp -a /writeable/configs/* /writeable/logs/* " + saved) && ok;
}

} // namespace

extern "C" int UPDTUpdateConfig(void) {
    const MigrationFlags &f = gMigration;
    bool ok = true;
    if (f.removeAtalkScript) ok = RemoveFile("/usr/vexa/etc/rc.atalk") && ok;
    if (f.removeAtalkPrinter) ok = RemoveFile("/usr/vexa/etc/papd.conf") && ok;
    if (f.systemFtpAccounts) ok = UPDTAddSystemFtpAccounts() == 0 && ok;
    if (f.removeProfile) ok = RemoveFile("/etc/profile", "/etc/profile") && ok;
    if (f.removeJumboScript) ok = RemoveFile("/usr/vexa/etc/rc.d/S78JumboFrame.sh", "/usr/vexa/etc/rc.d") && ok;
    ok = RemoveFile("/usr/vexa/etc/manutil.conf") && ok;
    if (gUpdate.fWriteableArea) ok = SaveWriteableArea() && ok;
    // From here on failures are logged and decide nothing.
    RemoveFile("/usr/vexa/etc/php.ini", "/usr/vexa/etc/php.ini");
    UPDTCleanCrontab();
    if (f.oldMtuValues) UPDTMigrateOldMtuValue();
    if (f.eth0MtuKey) UPDTMigrateMtuValueKey();
    if (f.passwdHomes) UPDTMigratePasswdHomes();
    if (f.userPrivilege) UPDTCreateUserPrivilegeFile();
    if (f.mailAccounts) UPDTAddMailServiceAccounts();
    if (f.languageKeys) UPDTMigrateLanguageKeys();
    if (f.bondMtu) UPDTMigrateBondMtu();
    return ok ? 0 : -1;
}
