// The account flat files of a board with many generated accounts, written
// directly (not through the library) so that a benchmark starts from the
// files an appliance would hold.
#ifndef BENCH_ACCOUNT_FILES_H
#define BENCH_ACCOUNT_FILES_H

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

inline void WriteText(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0) {
        std::perror(path);
        std::exit(1);
    }
}

// root and the accounts user0 .. user<count-1> with identifiers from
// firstUid on: passwd, shadow, the privilege file, smbpasswd, and a name
// service configuration that reads the files.
inline void WriteAccountFiles(int count, int firstUid) {
    // The appliance has /var/tmp, where Berkeley DB looks first for its
    // temporary directory; the bare board does not.
    mkdir("/var/tmp", 01777);
    mkdir("/usr/vexa/etc", 0755);
    mkdir("/usr/vexa/etc/private", 0700);
    std::string passwd = "root:x:0:0::/root:/bin/sh\n", shadow = "root:*:19000:0:99999:7:::\n", misc, smb;
    for (int i = 0; i < count; ++i) {
        const std::string name = "user" + std::to_string(i), uid = std::to_string(firstUid + i);
        passwd += name + ":x:" + uid + ":100:User " + uid + ":/var/services/homes/" + name + ":/bin/sh\n";
        shadow += name + ":$1$salt$abcdefghijklmnopqrstuv:19000:0:99999:7:::\n";
        misc += name + ":0:" + name + "@example.com\n";
        smb += name + ":" + uid + ":" + std::string(32, 'A') + ":" + std::string(32, 'B') +
               ":[U          ]:LCT-5F000000:\n";
    }
    WriteText("/etc/passwd", passwd);
    WriteText("/etc/shadow", shadow);
    WriteText("/etc/vexauser.conf", misc);
    WriteText("/usr/vexa/etc/private/smbpasswd", smb);
    WriteText("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
}

} // namespace bench

#endif
