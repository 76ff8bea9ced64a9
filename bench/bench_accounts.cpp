// Account lookups with 10,000 accounts: VEXAUserGet of a random account
// (cache current) against glibc's getpwnam on the same /etc/passwd, and the
// time to build the user cache from the flat files, per account.
//
// Runs inside a simulated board (it writes the board's /etc).
#include "bench_account_files.h"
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

void MakeAccounts() {
    bench::WriteAccountFiles(kAccounts, 1100);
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
