// boardsim: makes simulated appliance boards and runs commands inside them.
#include "eventlog_view.h"
#include "files.h"
#include "flash_view.h"
#include "migrations_view.h"
#include "package.h"
#include "profile.h"
#include "reboot.h"
#include "sandbox.h"
#include "watch.h"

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
                 "       boardsim run DIR [--bind PATH]... [--watch] -- COMMAND [ARGS...]\n"
                 "       boardsim test [--bind PATH]... [profile options] -- COMMAND [ARGS...]\n"
                 "       boardsim show DIR\n"
                 "       boardsim watch DIR [--once]\n"
                 "       boardsim package DIR [--dir PATH] [package options]\n"
                 "       boardsim flash DIR [--package PKG] [--save FILE] [--diff FILE] [--svg FILE]\n"
                 "       boardsim reboot DIR [--power-cut kept|undone]\n"
                 "       boardsim eventlog DIR [LOG]\n"
                 "       boardsim migrations DIR [--save FILE] [--diff FILE]\n"
                 "run and test: the command's exit status passes through\n"
                 "  --bind PATH           host path bound read-only at the same path in the board\n"
                 "  --bind-rw PATH        host path bound writable at the same path (test output)\n"
                 "  --watch               draw the update's progress (on stderr) while the command runs,\n"
                 "                        e.g. boardsim run DIR --watch -- /volume1/upd@te/updater\n"
                 "watch: draws DIR/tmp/update.progress the way the web interface shows it (stage,\n"
                 "  percentage bar; at the end the result code, its message key and the extramsg of\n"
                 "  /tmp/update.message) until the update ends; --once: the current state only\n"
                 "package: an update package in the board at PATH (/volume1/upd@te); mkpackage DIR\n"
                 "  [package options] makes one anywhere\n"
                 "flash: the board's FIS directory and partitions (place, data length, SHA-256 of the data);\n"
                 "  --package PKG marks the partitions that hold PKG's images byte for byte (PKG: a host\n"
                 "  path or a path in the board); --save FILE keeps a snapshot, --diff FILE says per\n"
                 "  partition what changed since one: moved, grew or shrank, written, left alone; with a\n"
                 "  package it also names the partitions that hold neither the old nor the new image; on\n"
                 "  the alternate flash: its partitions in units, each with the image it holds;\n"
                 "  --svg FILE draws the flash to scale, each partition coloured by what it holds (old\n"
                 "  image, package image, neither), with --diff the layout before and now side by side\n"
                 "reboot: the board after a power cut and a boot: the partition table rebuilt from the\n"
                 "  FIS directory, every partition locked, /tmp emptied, uptime 0, fault plans cleared;\n"
                 "  --power-cut: the board's files first rebuilt as a power cut leaves them, from what\n"
                 "  the board tracked since power.track=yes and a sync: every file back to its last\n"
                 "  sync; kept: directory changes since their last sync stay, undone: they go back\n"
                 "eventlog: the records of an event log file of the board as a table, oldest first\n"
                 "  (LOG: its path in the board, default /var/log/vexasys.log)\n"
                 "migrations: the updater's migration steps and which of them the installed build selects,\n"
                 "  before flashing and after it; --save FILE keeps the files they concern, --diff FILE\n"
                 "  says per step that ran what changed since (made, removed, mode, lines added and removed)\n"
                 "%s%s"
                 "environment: BOARDSIM_KEEP=1 keeps the board of a failed `boardsim test`\n",
                 ProfileOptionsHelp(), PackageOptionsHelp());
}

std::string AbsolutePath(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

struct Parsed {
    Profile profile;
    std::vector<std::string> binds, rwBinds;
    std::vector<std::string> command;
    bool watch = false;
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
        if (bindOptions && args[i] == "--watch") {
            p.watch = true;
            continue;
        }
        if (bindOptions && (args[i] == "--bind" || args[i] == "--bind-rw")) {
            const bool writable = args[i] == "--bind-rw";
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "boardsim: %s needs a path\n", args[i].c_str());
                p.ok = false;
                return p;
            }
            char real[PATH_MAX];
            if (!::realpath(args[++i].c_str(), real)) {
                std::fprintf(stderr, "boardsim: cannot bind %s: %s\n", args[i].c_str(), std::strerror(errno));
                p.ok = false;
                return p;
            }
            (writable ? p.rwBinds : p.binds).emplace_back(real);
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
    return RunInBoard(root, *profile, RunRequest{p.binds, p.command, p.watch, p.rwBinds});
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
    int status = CreateBoard(root, p.profile) ? RunInBoard(root, p.profile, RunRequest{p.binds, p.command, p.watch, p.rwBinds})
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
    return RunInBoard(root, *profile, RunRequest{{BOARDSIM_BUILD_DIR}, {program}, false, {}});
}

// The update's progress in the board, as the web interface shows it.
int WatchCommand(const std::vector<std::string> &args) {
    bool once = args.size() == 4 && args[3] == "--once";
    if (args.size() < 3 || (args.size() > 3 && !once)) return Usage(), kUsageError;
    return Watch(AbsolutePath(args[2]), once);
}

// An update package inside the board.
int Package(const std::vector<std::string> &args) {
    if (args.size() < 3) return Usage(), kUsageError;
    std::string root = AbsolutePath(args[2]);
    std::string dir = "/volume1/upd@te";
    PackageSpec spec;
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size()) {
            dir = args[++i];
            continue;
        }
        bool known = false;
        if (!ParsePackageOption(args, i, spec, &known)) return kUsageError;
        if (!known) {
            std::fprintf(stderr, "boardsim: unknown option %s\n", args[i].c_str());
            return Usage(), kUsageError;
        }
    }
    if (!IsInsideBoardDir(dir) || dir.find("/.") != std::string::npos) {
        std::fprintf(stderr, "boardsim: the package must go into a board directory: %s\n", dir.c_str());
        return kUsageError;
    }
    if (!LoadProfile(root)) return 1;
    return BuildPackage(root + dir, spec) ? 0 : 1;
}

// The board's flash as RedBoot and the driver see it.
int FlashCommand(const std::vector<std::string> &args) {
    if (args.size() < 3) return Usage(), kUsageError;
    FlashViewOptions options;
    for (size_t i = 3; i < args.size(); ++i) {
        std::optional<std::string> *target = args[i] == "--package" ? &options.package
                                             : args[i] == "--save"  ? &options.save
                                             : args[i] == "--diff"  ? &options.diff
                                             : args[i] == "--svg"   ? &options.svg
                                                                    : nullptr;
        if (!target || i + 1 >= args.size()) {
            std::fprintf(stderr, "boardsim: %s %s\n", target ? "no value for" : "unknown option", args[i].c_str());
            return Usage(), kUsageError;
        }
        *target = args[++i];
    }
    return ShowFlash(AbsolutePath(args[2]), options, stdout);
}

// The board after a power cut.
int RebootCommand(const std::vector<std::string> &args) {
    PowerCut cut = PowerCut::kNone;
    if (args.size() == 5 && args[3] == "--power-cut") {
        auto parsed = ParsePowerCut(args[4]);
        if (!parsed) {
            std::fprintf(stderr, "boardsim: --power-cut is kept or undone, not %s\n", args[4].c_str());
            return kUsageError;
        }
        cut = *parsed;
    } else if (args.size() != 3) {
        return Usage(), kUsageError;
    }
    std::vector<std::string> notes;
    std::string error;
    const bool ok = RebootBoard(AbsolutePath(args[2]), &notes, &error, cut);
    for (const auto &note : notes) std::fprintf(stderr, "boardsim: note: %s\n", note.c_str());
    if (!ok) std::fprintf(stderr, "boardsim: %s\n", error.c_str());
    return ok ? 0 : 1;
}

// An event log file of the board as a table.
int EventLogCommand(const std::vector<std::string> &args) {
    if (args.size() < 3 || args.size() > 4) return Usage(), kUsageError;
    return ShowEventLog(AbsolutePath(args[2]), args.size() == 4 ? args[3] : "/var/log/vexasys.log", stdout);
}

// The migration steps the installed build selects, and what they changed.
int MigrationsCommand(const std::vector<std::string> &args) {
    if (args.size() < 3) return Usage(), kUsageError;
    MigrationsViewOptions options;
    for (size_t i = 3; i < args.size(); ++i) {
        std::optional<std::string> *target = args[i] == "--save"   ? &options.save
                                             : args[i] == "--diff" ? &options.diff
                                                                   : nullptr;
        if (!target || i + 1 >= args.size()) {
            std::fprintf(stderr, "boardsim: %s %s\n", target ? "no value for" : "unknown option", args[i].c_str());
            return Usage(), kUsageError;
        }
        *target = args[++i];
    }
    return ShowMigrations(AbsolutePath(args[2]), options, stdout);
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
    if (command == "watch") return boardsim::WatchCommand(args);
    if (command == "package") return boardsim::Package(args);
    if (command == "flash") return boardsim::FlashCommand(args);
    if (command == "reboot") return boardsim::RebootCommand(args);
    if (command == "eventlog") return boardsim::EventLogCommand(args);
    if (command == "migrations") return boardsim::MigrationsCommand(args);
    if (command == "-h" || command == "--help" || command == "help") return boardsim::Usage(), 0;
    std::fprintf(stderr, "boardsim: unknown command %s\n", command.c_str());
    boardsim::Usage();
    return boardsim::kUsageError;
}
