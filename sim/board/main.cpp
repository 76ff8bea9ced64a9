// boardsim: makes simulated appliance boards and runs commands inside them.
#include "files.h"
#include "profile.h"
#include "sandbox.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef BOARDSIM_BOARDINFO
#define BOARDSIM_BOARDINFO ""
#endif
#ifndef BOARDSIM_BUILD_DIR
#define BOARDSIM_BUILD_DIR ""
#endif

namespace boardsim {
namespace {

constexpr int kUsageError = 2;

void Usage() {
    std::fprintf(stderr,
                 "usage: boardsim create DIR [profile options]\n"
                 "       boardsim run DIR [--bind PATH]... -- COMMAND [ARGS...]\n"
                 "       boardsim test [--bind PATH]... [profile options] -- COMMAND [ARGS...]\n"
                 "       boardsim show DIR\n"
                 "%s"
                 "  --bind PATH           host path bound read-only at the same path in the board\n"
                 "environment: BOARDSIM_KEEP=1 keeps the board of a failed `boardsim test`\n",
                 ProfileOptionsHelp());
}

std::string AbsolutePath(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

struct Parsed {
    Profile profile;
    std::vector<std::string> binds;
    std::vector<std::string> command;
    bool ok = true;
};

// Parses options from args[start] on; profile options only when allowed,
// binds only when allowed; everything after "--" is the command.
Parsed ParseOptions(const std::vector<std::string> &args, size_t start, bool profileOptions, bool bindOptions,
                    bool wantCommand) {
    Parsed p;
    size_t i = start;
    for (; i < args.size(); ++i) {
        if (args[i] == "--") {
            ++i;
            break;
        }
        if (bindOptions && args[i] == "--bind") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "boardsim: --bind needs a path\n");
                p.ok = false;
                return p;
            }
            char real[PATH_MAX];
            if (!::realpath(args[++i].c_str(), real)) {
                std::fprintf(stderr, "boardsim: cannot bind %s: %s\n", args[i].c_str(), std::strerror(errno));
                p.ok = false;
                return p;
            }
            p.binds.emplace_back(real);
            continue;
        }
        bool known = false;
        if (profileOptions && !ParseProfileOption(args, i, p.profile, &known)) {
            p.ok = false;
            return p;
        }
        if (!known) {
            std::fprintf(stderr, "boardsim: unknown option %s\n", args[i].c_str());
            Usage();
            p.ok = false;
            return p;
        }
    }
    p.command.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
    if (wantCommand != !p.command.empty()) {
        std::fprintf(stderr, wantCommand ? "boardsim: no command given after --\n" : "boardsim: unexpected command\n");
        Usage();
        p.ok = false;
    }
    return p;
}

int Create(const std::vector<std::string> &args) {
    if (args.size() < 3) return Usage(), kUsageError;
    Parsed p = ParseOptions(args, 3, true, false, false);
    if (!p.ok) return kUsageError;
    return CreateBoard(AbsolutePath(args[2]), p.profile) ? 0 : 1;
}

int Run(const std::vector<std::string> &args) {
    if (args.size() < 3) return Usage(), kUsageError;
    Parsed p = ParseOptions(args, 3, false, true, true);
    if (!p.ok) return kUsageError;
    std::string root = AbsolutePath(args[2]);
    auto profile = LoadProfile(root);
    if (!profile) return kSetupFailure;
    return RunInBoard(root, *profile, RunRequest{p.binds, p.command});
}

int Test(const std::vector<std::string> &args) {
    Parsed p = ParseOptions(args, 2, true, true, true);
    if (!p.ok) return kUsageError;
    char dir[] = "/tmp/boardsim.XXXXXX";
    if (!::mkdtemp(dir)) {
        std::fprintf(stderr, "boardsim: cannot make a board directory: %s\n", std::strerror(errno));
        return kSetupFailure;
    }
    std::string root = dir;
    int status = CreateBoard(root, p.profile) ? RunInBoard(root, p.profile, RunRequest{p.binds, p.command})
                                              : kSetupFailure;
    const char *keep = std::getenv("BOARDSIM_KEEP");
    if (status != 0 && keep && std::strcmp(keep, "1") == 0) {
        std::fprintf(stderr, "boardsim: board kept at %s\n", root.c_str());
    } else if (!RemoveTree(root) && status == 0) {
        status = kSetupFailure;
    }
    return status;
}

// The board's identity as the library reads it inside the board.
int Show(const std::vector<std::string> &args) {
    if (args.size() != 3) return Usage(), kUsageError;
    std::string program = BOARDSIM_BOARDINFO;
    if (program.empty() || !Exists(program)) {
        std::fprintf(stderr, "boardsim: boardinfo is not built (build the target boardinfo)\n");
        return kSetupFailure;
    }
    std::string root = AbsolutePath(args[2]);
    auto profile = LoadProfile(root);
    if (!profile) return kSetupFailure;
    return RunInBoard(root, *profile, RunRequest{{BOARDSIM_BUILD_DIR}, {program}});
}

} // namespace
} // namespace boardsim

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2) return boardsim::Usage(), boardsim::kUsageError;
    const std::string &command = args[1];
    if (command == "create") return boardsim::Create(args);
    if (command == "run") return boardsim::Run(args);
    if (command == "test") return boardsim::Test(args);
    if (command == "show") return boardsim::Show(args);
    if (command == "-h" || command == "--help" || command == "help") return boardsim::Usage(), 0;
    std::fprintf(stderr, "boardsim: unknown command %s\n", command.c_str());
    boardsim::Usage();
    return boardsim::kUsageError;
}
