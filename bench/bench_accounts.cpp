// Account lookups with 10,000 accounts: VEXAUserGet of a random account
// (cache current) against glibc's getpwnam on the same /etc/passwd, and the
// time to build the user cache from the flat files, per account.
//
// Runs inside a simulated board (it writes the board's /etc).
#include "bench_util.h"
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAccounts = 10000;
constexpr int kLookups = 2000;

void WriteText(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0) {
        std::perror(path);
        std::exit(1);
    }
}

void MakeAccounts() {
    // The appliance has /var/tmp, where Berkeley DB looks first for its
    // temporary directory; the bare board does not.
    mkdir("/var/tmp", 01777);
    mkdir("/usr/vexa/etc", 0755);
    mkdir("/usr/vexa/etc/private", 0700);
    std::string passwd = "root:x:0:0::/root:/bin/sh\n", shadow = "root:*:19000:0:99999:7:::\n", misc, smb;
    for (int i = 0; i < kAccounts; ++i) {
        const std::string name = "user" + std::to_string(i), uid = std::to_string(1100 + i);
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
    WriteText("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
}

void RemoveCaches() {
    DIR *dir = opendir("/tmp");
    std::vector<std::string> names;
    while (dirent *entry = dir ? readdir(dir) : nullptr) {
        if (std::strncmp(entry->d_name, ".db.", 4) == 0) names.push_back(std::string("/tmp/") + entry->d_name);
    }
    if (dir) closedir(dir);
    for (const std::string &name : names) unlink(name.c_str());
}

} // namespace

int main() {
    MakeAccounts();
    std::vector<std::string> names;
    std::mt19937 random(12345);
    for (int i = 0; i < kLookups; ++i) names.push_back("user" + std::to_string(random() % kAccounts));

    bench::Compare("build the user cache from 10,000 accounts (per account)",
                   {{"VEXAUserGet with no cache (build)", kAccounts, [] {
                         RemoveCaches();
                         VEXAUSER *user = nullptr;
                         if (VEXAUserGet("user1", &user) != 0) std::exit(1);
                         std::free(user);
                     }}},
                   3);

    VEXAUSER *user = nullptr;
    if (VEXAUserGet("user1", &user) != 0) return 1; // the cache is current from here on
    bench::Compare("lookup of a random account among 10,000",
                   {{"glibc getpwnam (/etc/passwd)", kLookups,
                     [&] {
                         for (const std::string &name : names) {
                             if (!getpwnam(name.c_str())) std::exit(1);
                         }
                     }},
                    {"VEXAUserGet (cache current)", kLookups, [&] {
                         for (const std::string &name : names) {
                             if (VEXAUserGet(name.c_str(), &user) != 0) std::exit(1);
                         }
                     }}});
    std::free(user);
    return 0;
}
