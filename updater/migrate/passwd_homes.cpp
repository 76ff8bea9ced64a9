// New builds keep every user's home folder in the "homes" share: the
// password file is rewritten from the system's account enumeration with
// those home directories. The file is written whole into a temporary file
// beside it and renamed over it, so it is never left half-written
// (replacement_file.h).
#include "migrate/config_migration.h"
#include "migrate/replacement_file.h"
#include "updater.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kPasswd = "/etc/passwd";
constexpr const char *kHomes = "/var/services/homes";
constexpr size_t kRecordText = 4096;
constexpr uid_t kUserIdMin = 1024;
constexpr uid_t kGuestId = 1025;

// Writes every account of the system enumeration but those whose name has
// a backslash; user accounts get their home in the "homes" share.
bool WriteAccounts(FILE *out) {
    std::string text(kRecordText, '\0');
    struct passwd entry;
    struct passwd *found = nullptr;
    bool ok = true;
    int read = 0;
    setpwent();
    while ((read = getpwent_r(&entry, text.data(), text.size(), &found)) == 0 && found) {
        if (std::strchr(entry.pw_name, '\\')) continue;
        std::string home = entry.pw_dir;
        if (entry.pw_uid == kUserIdMin || entry.pw_uid > kGuestId) home = std::string(kHomes) + "/" + entry.pw_name;
        if (std::fprintf(out, "%s:%s:%u:%u:%s:%s:%s\n", entry.pw_name, entry.pw_passwd,
                         static_cast<unsigned>(entry.pw_uid), static_cast<unsigned>(entry.pw_gid), entry.pw_gecos,
                         home.c_str(), entry.pw_shell) < 0) {
            ok = false;
            break;
        }
    }
    // An enumeration that stopped on an error (a record longer than the
    // buffer, an unreadable file) would lose the accounts after it.
    if (ok && read != 0 && read != ENOENT) ok = false;
    endpwent();
    return ok;
}

} // namespace

extern "C" void UPDTMigratePasswdHomes(void) {
    // No password file, nothing to rewrite (and none is made).
    if (access(kPasswd, F_OK) != 0) return;
    updt::ReplacementFile temp(kPasswd, 0644, "passwd");
    if (!temp.Create() || !WriteAccounts(temp.File()) || !temp.Commit())
        VLIBSyslog(LOG_ERR, "%s(%d) Rewrite /etc/passwd user home failed.", "updater", __LINE__);
}
