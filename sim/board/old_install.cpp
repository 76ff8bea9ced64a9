#include "old_install.h"

#include "files.h"

#include <cstdio>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {

namespace {

struct OldFile {
    const char *path;
    std::string content;
    unsigned mode;
};

// Settings of /etc/vexainfo.conf an old build kept: an FTP passive window
// of 265 ports, code page numbers and the Macintosh code page key, the old
// MTU key with a jumbo frame size the new drivers refuse, Japanese on a
// unit not sold for region "M", downloads on.
const char *const kOldSettings = "ftplowport=\"55536\"\n"
                                 "ftphighport=\"55800\"\n"
                                 "codepage=\"932\"\n"
                                 "codepage_mediaservice=\"437\"\n"
                                 "codepage_apple=\"10001\"\n"
                                 "MTUValue=\"9000\"\n"
                                 "language=\"jpn\"\n"
                                 "maillang=\"jpn\"\n"
                                 "download_enabled=\"yes\"\n"
                                 // The USB backup of old builds, before backup sets.
                                 "usbbkpshares=\"photo,music\"\n"
                                 "usbbkpid=\"20090102030405-0011\"\n"
                                 "usbbkpresult=\"success\"\n";

// Accounts: the default administrator and guest, a user whose home is
// outside the homes share, a user-made "ftp" account and group, and the
// mail submission group without "admin".
const char *const kPasswd = "root:x:0:0:root:/root:/bin/sh\n"
                            "admin:x:1024:100:System default user:/home/admin:/bin/sh\n"
                            "guest:x:1025:100:Guest:/nonexist:/bin/sh\n"
                            "anna:x:1026:100:Anna:/volume1/anna:/bin/sh\n"
                            "ftp:x:1027:100:Shared FTP login:/volume1/ftp:/bin/sh\n";
const char *const kShadow = "root:*:14000:0:99999:7:::\n"
                            "admin:$1$admin$0000000000000000000000:14000:0:99999:7:::\n"
                            "guest:*:14000:0:99999:7:::\n"
                            "anna:$1$anna$1111111111111111111111:14000:0:99999:7:::\n"
                            "ftp:$1$ftp$2222222222222222222222:14000:0:99999:7:::\n";
const char *const kGroup = "#$_@GID__INDEX@_$65536$\n"
                           "root:x:0:\n"
                           "smmsp:x:25:anna,nobody\n"
                           "users:x:100:\n"
                           "administrators:x:101:admin\n"
                           "ftp:x:1030:anna\n";
const char *const kVexaUser = "#$_@UID__INDEX@_$1027$\n"
                              "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                              "admin:31:\n"
                              "anna:0:\n"
                              "ftp:0:\n";
const char *const kSmbPasswd = "anna:1026:00000000000000000000000000000000:11111111111111111111111111111111:"
                               "[U          ]:LCT-4A000000:\n"
                               "ftp:1027:22222222222222222222222222222222:33333333333333333333333333333333:"
                               "[U          ]:LCT-4A000000:\n";

// Every file the old installation writes; the settings files are made
// from the board's factory settings.
std::vector<OldFile> OldFiles(int build, const std::string &defaults) {
    return {
        {"/etc.defaults/VERSION",
         "majorversion=\"2\"\nminorversion=\"3\"\nbuildphase=\"GM\"\nbuildnumber=\"" + std::to_string(build) + "\"\n",
         0644},
        {"/etc.defaults/vexainfo.conf", defaults, 0644},
        {"/etc/vexainfo.conf", defaults + kOldSettings, 0644},
        {"/etc/passwd", kPasswd, 0644},
        {"/etc/shadow", kShadow, 0600},
        {"/etc/group", kGroup, 0644},
        {"/etc/group_desc", "", 0644},
        {"/etc/vexauser.conf", kVexaUser, 0644},
        {"/etc/mail", "anna=\"anna@example.com\"\n", 0644},
        {"/usr/vexa/etc/private/smbpasswd", kSmbPasswd, 0600},
        {"/usr/vexa/etc/smb.conf", "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n", 0644},
        // The rsync daemon ran in a chroot, its secrets in clear text and
        // readable by all.
        {"/etc/rsyncd.conf", "uid = root\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\n", 0600},
        {"/etc/rsyncd.secrets", "backup:pw1|abc\nbroken line\nsite:pw2|c2VjcmV0\n", 0644},
        {"/etc/crontab",
         "SHELL=/bin/sh\n"
         "0\t3\t*\t*\t*\troot\t/usr/vexa/pgsql/bin/vacuumdb -a -z\n"
         "10\t3\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n"
         "20\t4\t*\t*\t*\troot\t/usr/bin/logrotate /etc/logrotate.conf\n"
         "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp\n",
         0644},
        // A network backup set whose folder keeps its configuration backup
        // at the top.
        {"/etc/vexanetbkp.conf", "[photo]\n\tbkp_shares=\"x\"\n", 0644},
        {"/var/services/NetBackup/photo/configbackup.dss", "config", 0644},
        {"/var/run/.keep", "", 0644},
        // Files of services the new builds no longer have.
        {"/usr/vexa/etc/rc.atalk", "#!/bin/sh\n", 0755},
        {"/usr/vexa/etc/papd.conf", "lp:\n", 0644},
        {"/etc/profile", "PATH=/bin:/usr/bin\n", 0644},
        {"/usr/vexa/etc/rc.d/S78JumboFrame.sh", "#!/bin/sh\n", 0755},
        {"/usr/vexa/etc/manutil.conf", "debug=0\n", 0644},
        {"/usr/vexa/etc/php.ini", "[PHP]\n", 0644},
        // A photo album whose index folder only one service could write.
        {"/var/services/photo/album/@eaDir/thumb.jpg", "thumb", 0600},
    };
}

// What an update from an old installation may have made.
const char *const kUpdateResults[] = {
    "/var/services/photo",      "/volume1/@pgsql_upgrade", "/volume1/s@vedconfig", "/etc/rsyncd.secrets.tmp",
    "/etc/vexalocalbkp.conf",   "/var/services/NetBackup",
};

bool Fail(const std::string &message) {
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    return false;
}

} // namespace

std::vector<StandIn> OldInstallStandIns() {
    return {{"/usr/vexa/etc/rc.d/S20pgsql.sh", 0},
            {"/usr/bin/su", 0},
            {"/usr/vexa/pgsql/bin/pg_dump", 0},
            {"/usr/vexa/bin/vexaindex", 0}};
}

bool WriteOldInstallation(const std::string &root, int build) {
    if (build < kOldInstallFirstBuild || build > kOldInstallLastBuild)
        return Fail("an old installation needs a build from 1 to 899");
    auto defaults = ReadWholeFile(root + "/etc.defaults/vexainfo.conf");
    if (!defaults) return Fail("no factory settings in " + root + "/etc.defaults/vexainfo.conf");
    // The old builds' factory settings name the number of shares.
    if (defaults->find("maxshares=") == std::string::npos) *defaults += "maxshares=\"256\"\n";
    for (const char *path : kUpdateResults)
        if (Exists(root + path) && !RemoveTree(root + path)) return Fail("cannot remove " + root + path);
    // The account caches describe the account files replaced below.
    if (DIR *tmp = ::opendir((root + "/tmp").c_str())) {
        std::vector<std::string> caches;
        while (struct dirent *entry = ::readdir(tmp))
            if (std::string_view(entry->d_name).starts_with(".db.")) caches.push_back(root + "/tmp/" + entry->d_name);
        ::closedir(tmp);
        for (const std::string &cache : caches)
            if (!RemoveTree(cache)) return Fail("cannot remove " + cache);
    }
    for (const OldFile &file : OldFiles(build, *defaults)) {
        const std::string path = root + file.path;
        const std::string dir = path.substr(0, path.rfind('/'));
        if (!MakeDirs(dir) || (Exists(path) && ::unlink(path.c_str()) != 0) ||
            !WriteWholeFile(path, file.content, file.mode) || ::chmod(path.c_str(), file.mode) != 0)
            return Fail("cannot write " + path);
    }
    // The index folder was its service's alone.
    const std::string index = root + "/var/services/photo/album/@eaDir";
    if (::chmod(index.c_str(), 0700) != 0) return Fail("cannot set the mode of " + index);
    return true;
}

} // namespace boardsim
