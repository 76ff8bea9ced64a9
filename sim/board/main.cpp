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
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#ifndef BOARDSIM_BOARDINFO
#define BOARDSIM_BOARDINFO ""
#endif
#ifndef BOARDSIM_BUILD_DIR
#define BOARDSIM_BUILD_DIR ""
#endif
#ifndef BOARDSIM_VERSION
#define BOARDSIM_VERSION ""
#endif

namespace boardsim {
namespace {

// Exit statuses of boardsim's own failures (boardsim(1), EXIT STATUS); `run`
// and `test` otherwise pass the command's status through.
constexpr int kFailure = 1;    // the command's work failed (see its message)
constexpr int kUsageError = 2; // the command line is wrong
// kSetupFailure (125, sandbox.h): no board at DIR, or the board could not be
// made or started.

constexpr const char kTryHelp[] = "Try 'boardsim --help' for more information.\n";

// A wrong command line: one line saying what is wrong, and where help is.
int UsageError(const std::string &message) {
    std::fprintf(stderr, "boardsim: %s\n%s", message.c_str(), kTryHelp);
    return kUsageError;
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
    int status = 0; // non-zero: the status to exit with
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
                p.status = UsageError(args[i] + " needs a path");
                return p;
            }
            char real[PATH_MAX];
            if (!::realpath(args[++i].c_str(), real)) {
                std::fprintf(stderr, "boardsim: cannot bind %s: %s\n", args[i].c_str(), std::strerror(errno));
                p.status = kUsageError;
                return p;
            }
            (writable ? p.rwBinds : p.binds).emplace_back(real);
            continue;
        }
        bool known = false;
        if (profileOptions && !ParseProfileOption(args, i, p.profile, &known)) {
            std::fputs(kTryHelp, stderr);
            p.status = kUsageError;
            return p;
        }
        if (!known) {
            p.status = UsageError("unknown option " + args[i]);
            return p;
        }
    }
    p.command.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
    if (wantCommand != !p.command.empty()) {
        p.status = UsageError(wantCommand ? "no command given after --" : "unexpected argument " + p.command[0]);
    }
    return p;
}

// Options of the form --NAME VALUE into their fields; anything else is a
// usage error. Returns 0 or the status to exit with.
int ParseValueOptions(const std::vector<std::string> &args, size_t start,
                      std::initializer_list<std::pair<const char *, std::optional<std::string> *>> options) {
    for (size_t i = start; i < args.size(); ++i) {
        std::optional<std::string> *target = nullptr;
        for (const auto &[name, field] : options) {
            if (args[i] == name) target = field;
        }
        if (!target) return UsageError((args[i].starts_with("-") ? "unknown option " : "unexpected argument ") + args[i]);
        if (i + 1 >= args.size()) return UsageError("no value for " + args[i]);
        *target = args[++i];
    }
    return 0;
}

int Create(const std::vector<std::string> &args) {
    Parsed p = ParseOptions(args, 3, true, false, false);
    if (p.status) return p.status;
    return CreateBoard(AbsolutePath(args[2]), p.profile) ? 0 : kFailure;
}

int Run(const std::vector<std::string> &args) {
    Parsed p = ParseOptions(args, 3, false, true, true);
    if (p.status) return p.status;
    std::string root = AbsolutePath(args[2]);
    auto profile = LoadProfile(root);
    if (!profile) return kSetupFailure;
    return RunInBoard(root, *profile, RunRequest{p.binds, p.command, p.watch, p.rwBinds});
}

int Test(const std::vector<std::string> &args) {
    Parsed p = ParseOptions(args, 2, true, true, true);
    if (p.status) return p.status;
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
    if (args.size() > 3) return UsageError("unexpected argument " + args[3]);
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
    const bool once = args.size() == 4 && args[3] == "--once";
    if (args.size() > 3 && !once) return UsageError((args[3].starts_with("-") ? "unknown option " : "unexpected argument ") + args[3]);
    return Watch(AbsolutePath(args[2]), once);
}

// An update package inside the board.
int Package(const std::vector<std::string> &args) {
    std::string root = AbsolutePath(args[2]);
    std::string dir = "/volume1/upd@te";
    PackageSpec spec;
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size()) {
            dir = args[++i];
            continue;
        }
        bool known = false;
        if (!ParsePackageOption(args, i, spec, &known)) return std::fputs(kTryHelp, stderr), kUsageError;
        if (!known) return UsageError("unknown option " + args[i]);
    }
    if (!IsInsideBoardDir(dir) || dir.find("/.") != std::string::npos) {
        return UsageError("the package must go into a board directory: " + dir);
    }
    return BuildPackage(root + dir, spec) ? 0 : kFailure;
}

// The board's flash as RedBoot and the driver see it.
int FlashCommand(const std::vector<std::string> &args) {
    FlashViewOptions options;
    if (int status = ParseValueOptions(args, 3, {{"--package", &options.package}, {"--save", &options.save},
                                                 {"--diff", &options.diff}, {"--svg", &options.svg}})) {
        return status;
    }
    return ShowFlash(AbsolutePath(args[2]), options, stdout);
}

// The board after a power cut.
int RebootCommand(const std::vector<std::string> &args) {
    PowerCut cut = PowerCut::kNone;
    if (args.size() == 5 && args[3] == "--power-cut") {
        auto parsed = ParsePowerCut(args[4]);
        if (!parsed) return UsageError("--power-cut is kept or undone, not " + args[4]);
        cut = *parsed;
    } else if (args.size() == 4 && args[3] == "--power-cut") {
        return UsageError("--power-cut needs kept or undone");
    } else if (args.size() > 3) {
        return UsageError((args[3].starts_with("-") ? "unknown option " : "unexpected argument ") + args[3]);
    }
    std::vector<std::string> notes;
    std::string error;
    const bool ok = RebootBoard(AbsolutePath(args[2]), &notes, &error, cut);
    for (const auto &note : notes) std::fprintf(stderr, "boardsim: note: %s\n", note.c_str());
    if (!ok) std::fprintf(stderr, "boardsim: %s\n", error.c_str());
    return ok ? 0 : kFailure;
}

// An event log file of the board as a table.
int EventLogCommand(const std::vector<std::string> &args) {
    if (args.size() > 4) return UsageError("unexpected argument " + args[4]);
    if (args.size() == 4 && args[3].starts_with("-")) return UsageError("unknown option " + args[3]);
    return ShowEventLog(AbsolutePath(args[2]), args.size() == 4 ? args[3] : "/var/log/vexasys.log", stdout);
}

// The migration steps the installed build selects, and what they changed.
int MigrationsCommand(const std::vector<std::string> &args) {
    MigrationsViewOptions options;
    if (int status = ParseValueOptions(args, 3, {{"--save", &options.save}, {"--diff", &options.diff}})) return status;
    return ShowMigrations(AbsolutePath(args[2]), options, stdout);
}

// What a command does with its first argument.
enum class BoardArgument {
    kNone,     // no board folder (test makes its own)
    kNew,      // a folder to make the board in
    kExisting, // a board made by create
};

// One row per command: its name, its synopsis, its help, the function that
// runs it (with the whole command line) and its board folder. A command is
// added by adding a row; the help, the per-command help and the checks of
// the board folder follow from the table.
struct Command {
    const char *name;
    const char *synopsis;
    const char *help;
    int (*run)(const std::vector<std::string> &args);
    BoardArgument board;
    const char *(*options)(); // the help of the option family it takes, or null
};

const char *NoOptions() { return ""; }

constexpr Command kCommands[] = {
    {"create", "create DIR [profile options]",
     "create: makes a board in DIR (a new or empty folder) from the profile options\n", Create, BoardArgument::kNew,
     ProfileOptionsHelp},
    {"run", "run DIR [--bind PATH]... [--bind-rw PATH]... [--watch] -- COMMAND [ARGS...]",
     "run: runs COMMAND inside the board; the command's exit status passes through\n"
     "  --bind PATH           host path bound read-only at the same path in the board\n"
     "  --bind-rw PATH        host path bound writable at the same path (test output)\n"
     "  --watch               draw the update's progress (on stderr) while the command runs,\n"
     "                        e.g. boardsim run DIR --watch -- /volume1/upd@te/updater\n",
     Run, BoardArgument::kExisting, nullptr},
    {"test", "test [--bind PATH]... [--bind-rw PATH]... [--watch] [profile options] -- COMMAND [ARGS...]",
     "test: makes a board in a temporary folder, runs COMMAND inside it like run and removes\n"
     "  the board again (BOARDSIM_KEEP=1 keeps the board of a failed command)\n",
     Test, BoardArgument::kNone, ProfileOptionsHelp},
    {"show", "show DIR", "show: the board's identity as the library reads it inside the board\n", Show,
     BoardArgument::kExisting, nullptr},
    {"watch", "watch DIR [--once]",
     "watch: draws DIR/tmp/update.progress the way the web interface shows it (stage,\n"
     "  percentage bar; at the end the result code, its message key and the extramsg of\n"
     "  /tmp/update.message) until the update ends; --once: the current state only\n",
     WatchCommand, BoardArgument::kExisting, nullptr},
    {"package", "package DIR [--dir PATH] [package options]",
     "package: an update package in the board at PATH (/volume1/upd@te); mkpackage DIR\n"
     "  [package options] makes one anywhere\n",
     Package, BoardArgument::kExisting, PackageOptionsHelp},
    {"flash", "flash DIR [--package PKG] [--save FILE] [--diff FILE] [--svg FILE]",
     "flash: the board's FIS directory and partitions (place, data length, SHA-256 of the data);\n"
     "  --package PKG marks the partitions that hold PKG's images byte for byte (PKG: a host\n"
     "  path or a path in the board); --save FILE keeps a snapshot, --diff FILE says per\n"
     "  partition what changed since one: moved, grew or shrank, written, left alone; with a\n"
     "  package it also names the partitions that hold neither the old nor the new image; on\n"
     "  the alternate flash: its partitions in units, each with the image it holds;\n"
     "  --svg FILE draws the flash to scale, each partition coloured by what it holds (old\n"
     "  image, package image, neither), with --diff the layout before and now side by side\n",
     FlashCommand, BoardArgument::kExisting, nullptr},
    {"reboot", "reboot DIR [--power-cut kept|undone]",
     "reboot: the board after a power cut and a boot: the partition table rebuilt from the\n"
     "  FIS directory, every partition locked, /tmp emptied, uptime 0, fault plans cleared;\n"
     "  --power-cut: the board's files first rebuilt as a power cut leaves them, from what\n"
     "  the board tracked since power.track=yes and a sync: every file back to its last\n"
     "  sync; kept: directory changes since their last sync stay, undone: they go back\n",
     RebootCommand, BoardArgument::kExisting, nullptr},
    {"eventlog", "eventlog DIR [LOG]",
     "eventlog: the records of an event log file of the board as a table, oldest first\n"
     "  (LOG: its path in the board, default /var/log/vexasys.log)\n",
     EventLogCommand, BoardArgument::kExisting, nullptr},
    {"migrations", "migrations DIR [--save FILE] [--diff FILE]",
     "migrations: the updater's migration steps and which of them the installed build selects,\n"
     "  before flashing and after it; --save FILE keeps the files they concern, --diff FILE\n"
     "  says per step that ran what changed since (made, removed, mode, lines added and removed)\n",
     MigrationsCommand, BoardArgument::kExisting, nullptr},
};

constexpr const char kExitStatus[] =
    "exit status: 0 done; 1 the command's work failed; 2 wrong command line; 125 no board\n"
    "  at DIR, or the board could not be made or started; run and test: otherwise the\n"
    "  command's own status (128+N when signal N ended it)\n";

// The whole help (boardsim --help), on standard output.
void Help() {
    for (const Command &command : kCommands) {
        std::printf("%s boardsim %s\n", &command == kCommands ? "usage:" : "      ", command.synopsis);
    }
    std::printf("       boardsim COMMAND --help     boardsim --version\n");
    for (const Command &command : kCommands) std::fputs(command.help, stdout);
    std::printf("%s%s%s", ProfileOptionsHelp(), PackageOptionsHelp(), kExitStatus);
}

// One command's help (boardsim COMMAND --help, boardsim help COMMAND).
void CommandHelp(const Command &command) {
    std::printf("usage: boardsim %s\n%s%s%s", command.synopsis, command.help,
                command.options ? command.options() : NoOptions(), kExitStatus);
}

const Command *FindCommand(const std::string &name) {
    for (const Command &command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// Whether the command line asks for help before its "--" (after it, the
// words are the command's that runs in the board).
bool AsksForHelp(const std::vector<std::string> &args) {
    for (size_t i = 2; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--help" || args[i] == "-h") return true;
    }
    return false;
}

int Main(const std::vector<std::string> &args) {
    if (args.size() < 2) return UsageError("no command given");
    const std::string &name = args[1];
    if (name == "-h" || name == "--help") return Help(), 0;
    if (name == "--version") return std::printf("boardsim (vexa) %s\n", BOARDSIM_VERSION), 0;
    if (name == "help") {
        if (args.size() == 2) return Help(), 0;
        const Command *command = FindCommand(args[2]);
        if (!command || args.size() > 3) return UsageError("no such command: " + args[2]);
        return CommandHelp(*command), 0;
    }
    const Command *command = FindCommand(name);
    if (!command) return UsageError("unknown command " + name);
    if (AsksForHelp(args)) return CommandHelp(*command), 0;
    if (command->board != BoardArgument::kNone) {
        if (args.size() < 3 || args[2].empty()) return UsageError(name + " needs a board folder");
        // An option where the board folder belongs is a mistake, never a
        // board named after it.
        if (args[2][0] == '-') return UsageError("a board folder must not start with '-': " + args[2]);
        if (command->board == BoardArgument::kExisting && !LoadProfile(AbsolutePath(args[2]))) return kSetupFailure;
    }
    return command->run(args);
}

} // namespace
} // namespace boardsim

int main(int argc, char **argv) { return boardsim::Main(std::vector<std::string>(argv, argv + argc)); }
