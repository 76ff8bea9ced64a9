// Flat files and cache resets for the account database tests.
#ifndef ACCOUNT_FIXTURE_H
#define ACCOUNT_FIXTURE_H

#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace accounttest {

// Removes every cache file of the account databases.
inline void RemoveCaches() {
    DIR *dir = opendir("/tmp");
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(".db.", 0) == 0) names.push_back("/tmp/" + name);
    }
    closedir(dir);
    for (const std::string &name : names) unlink(name.c_str());
}

// Sets a file's modification time (seconds since 1970).
inline void SetMtime(const std::string &path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimes(path.c_str(), times)) << path;
}

struct Account {
    Account(std::string n, int u, std::string c = "$1$salt$abcdefghijklmnopqrstuv", int p = 0,
            std::string m = "")
        : name(std::move(n)), uid(u), crypt(std::move(c)), privilege(p), mail(std::move(m)) {}
    std::string name;
    int uid;
    std::string crypt;
    int privilege;
    std::string mail;
};

// Writes the four user flat files for the accounts given (and the
// directories they live in).
inline void WriteUserFiles(const std::vector<Account> &accounts, const std::string &marker = "") {
    mkdir("/usr/vexa/etc", 0755);
    mkdir("/usr/vexa/etc/private", 0700);
    std::string passwd, shadow, misc, smb;
    misc = marker + "# record user misc, format \"user_name:user_privilege:user_mail\"\n";
    for (const Account &a : accounts) {
        passwd += a.name + ":x:" + std::to_string(a.uid) + ":100:desc;, of " + a.name +
                  ":/var/services/homes/" + a.name + ":/bin/sh\n";
        shadow += a.name + ":" + a.crypt + ":19000:0:99999:7:::\n";
        misc += a.name + ":" + std::to_string(a.privilege) + ":" + a.mail + "\n";
        smb += a.name + ":" + std::to_string(a.uid) +
               ":0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:[U          ]:LCT-5F000000:\n";
    }
    boardtest::WriteFile("/etc/passwd", passwd);
    boardtest::WriteFile("/etc/shadow", shadow);
    boardtest::WriteFile("/etc/vexauser.conf", misc);
    boardtest::WriteFile("/usr/vexa/etc/private/smbpasswd", smb);
}

// An smb.conf with the reserved global section and the shares given.
inline void WriteSmbConf(const std::string &shares, const std::string &global =
                                                        "[global]\n\tworkgroup = HOME\n\tsecurity = user\n") {
    mkdir("/usr/vexa/etc", 0755);
    boardtest::WriteFile("/usr/vexa/etc/smb.conf", global + shares);
}

// Runs f in a child process (its file locks its own); the child's exit
// status is f's result.
template <typename F>
pid_t Spawn(F f) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        VLIBFileLockCloseAll();
        _exit(f());
    }
    return pid;
}

// The exit status of a child, or 128 + the signal that ended it.
inline int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace accounttest

#endif
