// Creating one account in a board with 10,000 accounts: VEXAUserSet
// against Debian's useradd on the same flat files. Both rewrite
// /etc/passwd, /etc/shadow and /etc/group (useradd only when it adds a
// member; -N: no group of its own); VEXAUserSet also writes the Samba
// password file and /etc/vexauser.conf and keeps its caches. Then the
// system calls of one account each way, counted by strace.
//
// Usage: bench_user_set                 (inside a board)
//        bench_user_set --one NAME      creates one account with VEXAUserSet
//        bench_user_set --none          starts and ends (the start's system calls)
#include "bench_account_files.h"
#include "bench_util.h"
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kAccounts = 10000;
constexpr long kPerRound = 20;
// Above the appliance's own range (1024-3072), so that VEXAUserSet allocates
// from its range's start and useradd gets its identifiers given.
constexpr int kFirstUid = 3100;
constexpr int kUseraddUid = 20000;
constexpr const char *kUseradd = "/usr/sbin/useradd";
constexpr const char *kStrace = "/usr/bin/strace";

void MakeAccounts() {
    bench::WriteAccountFiles(kAccounts, kFirstUid);
    bench::WriteText("/etc/group", "root:x:0:\nusers:x:100:\n");
    bench::WriteText("/etc/group_desc", "");
    bench::WriteText("/usr/vexa/etc/smb.conf", "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n");
}

int Run(const std::vector<std::string> &words, bool quiet) {
    std::vector<char *> argv;
    for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid) {
        status = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CreateWithVexa(const std::string &name) {
    VEXAUSER *user = nullptr;
    if (VEXAUserAlloc(&user, name.c_str(), "pw", -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0) != 0) return 1;
    const int result = VEXAUserSet(nullptr, user);
    if (result != 0) std::fprintf(stderr, "VEXAUserSet %s failed: vexaerr=0x%04X\n", name.c_str(), VLIBErrGet());
    std::free(user);
    return result == 0 ? 0 : 1;
}

std::vector<std::string> UseraddWords(const std::string &name, int uid) {
    return {kUseradd, "-M", "-N", "-g", "100", "-u", std::to_string(uid), "-p", "!", name};
}

// The system calls of one command, all its processes counted (strace -f
// -c); -1 when strace cannot trace here.
long CountSyscalls(const std::vector<std::string> &words) {
    const std::string summary = "/tmp/bench_user_set.strace";
    std::vector<std::string> traced = {kStrace, "-f", "-c", "-o", summary};
    traced.insert(traced.end(), words.begin(), words.end());
    if (access(kStrace, X_OK) != 0 || Run(traced, true) != 0) return -1;
    FILE *in = std::fopen(summary.c_str(), "re");
    if (!in) return -1;
    char line[512];
    long total = -1;
    while (std::fgets(line, sizeof(line), in)) {
        // The last line: "100.00 seconds usecs/call calls errors total".
        if (std::strstr(line, " total")) {
            double share = 0, seconds = 0;
            long perCall = 0, calls = 0;
            if (std::sscanf(line, "%lf %lf %ld %ld", &share, &seconds, &perCall, &calls) == 4) total = calls;
        }
    }
    std::fclose(in);
    unlink(summary.c_str());
    return total;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return CreateWithVexa(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--none") == 0) return 0;
    char self[4096];
    const ssize_t cbSelf = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (cbSelf <= 0) return 1;
    self[cbSelf] = '\0';
    MakeAccounts();
    if (CreateWithVexa("warmup") != 0) return 1; // the caches are current from here on
    static int next = 0;
    bench::Compare("create one account among 10,000 (passwd, shadow, group; per account)",
                   {{"useradd -M -N (Debian passwd)", kPerRound,
                     [] {
                         for (long i = 0; i < kPerRound; ++i, ++next) {
                             if (Run(UseraddWords("ua" + std::to_string(next), kUseraddUid + next), true) != 0) std::exit(1);
                         }
                     }},
                    {"VEXAUserSet", kPerRound, [] {
                         for (long i = 0; i < kPerRound; ++i, ++next) {
                             if (CreateWithVexa("vx" + std::to_string(next)) != 0) std::exit(1);
                         }
                     }}},
                   3);
    const long useradd = CountSyscalls(UseraddWords("straced1", kUseraddUid - 1));
    const long vexa = CountSyscalls({self, "--one", "straced2"});
    const long start = CountSyscalls({self, "--none"});
    std::printf("  system calls for one account (whole process, strace -f -c): useradd %ld, VEXAUserSet %ld"
                " (of which %ld start the process)\n",
                useradd, vexa, start);
    return 0;
}
