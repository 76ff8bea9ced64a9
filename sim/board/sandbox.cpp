#include "sandbox.h"

#include "files.h"
#include "network.h"
#include "syslog_sink.h"
#include "watch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace boardsim {

namespace {

std::vector<std::string> DirectoryEntries(const std::string &path) {
    std::vector<std::string> names;
    DIR *dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (struct dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool IsSymlink(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsUnder(const std::string &path, const std::string &dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}

// Environment of the board's processes.
std::vector<std::string> BoardEnvironment() {
    std::vector<std::string> env;
    const char *path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    env.push_back("HOME=/root");
    // The fake kernel, preloaded from /etc/ld.so.preload, comes before the
    // sanitizer runtime in sanitizer builds.
    const char *asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    for (char **e = environ; *e; ++e) {
        std::string_view var = *e;
        if (var.starts_with("UBSAN_OPTIONS=") || var.starts_with("LSAN_OPTIONS=") || var.starts_with("GTEST_") ||
            var.starts_with("TERM="))
            env.emplace_back(var);
    }
    return env;
}

std::vector<std::string> BwrapArguments(const std::string &root, const Profile &profile, const RunRequest &request) {
    // A session of its own: the command cannot reach the caller's terminal,
    // and a kill plan that stops its process group stops nothing outside.
    std::vector<std::string> a = {"bwrap", "--die-with-parent", "--unshare-pid", "--new-session"};
    auto add = [&a](std::initializer_list<std::string> args) { a.insert(a.end(), args); };
    // A board with a network has its namespace already (BoardNetwork);
    // one without gets an empty namespace with only lo.
    if (!profile.network) add({"--unshare-net"});

    // The host's /usr, read-only, entry by entry so that /usr/vexa can be
    // the board's own; the merged-usr links beside it.
    add({"--dir", "/usr"});
    for (auto &name : DirectoryEntries("/usr"))
        if (name != "vexa") add({"--ro-bind", "/usr/" + name, "/usr/" + name});
    for (const char *link : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        std::string host = std::string("/") + link;
        if (!IsSymlink(host)) continue;
        char target[4096];
        ssize_t n = ::readlink(host.c_str(), target, sizeof target - 1);
        if (n > 0) add({"--symlink", std::string(target, static_cast<size_t>(n)), host});
    }

    for (auto &dir : BoardDirs())
        if (IsDirectory(root + dir)) add({"--bind", root + dir, dir});
    add({"--bind", SimDir(root), "/.boardsim", "--dir", "/root"});

    add({"--dev", "/dev"});
    for (auto &name : DirectoryEntries(root + "/dev")) add({"--bind", root + "/dev/" + name, "/dev/" + name});
    add({"--bind", SimDir(root) + "/log.sock", "/dev/log"});

    // A fresh /proc; its kernel directory is rebuilt so that the board's
    // own kernel files can sit beside the host's.
    add({"--proc", "/proc", "--tmpfs", "/proc/sys/kernel"});
    for (auto &name : DirectoryEntries("/proc/sys/kernel"))
        add({"--ro-bind", "/proc/sys/kernel/" + name, "/proc/sys/kernel/" + name});
    for (auto &name : DirectoryEntries(root + "/proc/sys/kernel"))
        add({"--bind", root + "/proc/sys/kernel/" + name, "/proc/sys/kernel/" + name});
    add({"--bind", root + "/sys/block", "/sys/block"});
    // The kernel's list of CPUs, which the C library reads to count them
    // (without it, it falls back to generating all of /proc/stat each time).
    if (IsDirectory("/sys/devices/system/cpu"))
        add({"--ro-bind", "/sys/devices/system/cpu", "/sys/devices/system/cpu"});

    for (auto &path : request.binds) add({"--ro-bind", path, path});
    for (auto &path : request.rwBinds) add({"--bind", path, path});
    for (auto &dir : profile.roDirs) add({"--ro-bind", root + dir, dir});
    for (auto &mount : profile.tmpfs) add({"--size", std::to_string(mount.bytes), "--tmpfs", mount.path});

    std::string cwd = "/";
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) {
        for (auto &path : request.binds)
            if (IsUnder(buf, path)) cwd = buf;
    }
    add({"--chdir", cwd, "--"});
    a.insert(a.end(), request.command.begin(), request.command.end());
    return a;
}

// The stand-ins that lie in host directories, by the directory they go
// into (symbolic links of the host resolved: /sbin/sfdisk goes into
// /usr/sbin).
std::map<std::string, std::vector<std::string>> HostStandIns(const Profile &profile) {
    std::map<std::string, std::vector<std::string>> byDir;
    for (auto &s : profile.AllStandIns()) {
        if (IsInsideBoardDir(s.path)) continue;
        char real[PATH_MAX];
        std::string dir = s.path.substr(0, s.path.rfind('/'));
        byDir[::realpath(dir.c_str(), real) ? real : dir].push_back(s.path);
    }
    return byDir;
}

bool ChildFail(const std::string &what) {
    std::fprintf(stderr, "boardsim: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
}

// Runs in the child that becomes bwrap: joins the board's network and, in a
// mount namespace of its own, lays the stand-ins over the host's
// directories with overlays whose upper layers live in a tmpfs. The host
// never sees any of it, and all of it ends with the board's processes.
bool PrepareBoardChild(const std::string &root, const Profile &profile, int boardNetwork) {
    if (boardNetwork >= 0 && ::setns(boardNetwork, CLONE_NEWNET) != 0) return ChildFail("cannot join the board's network");
    auto standIns = HostStandIns(profile);
    if (standIns.empty()) return true;
    std::string top = SimDir(root) + "/overlay";
    if (top.find_first_of(",:\\") != std::string::npos) {
        errno = EINVAL;
        return ChildFail("stand-ins need a board path without \",\", \":\" or backslashes: " + root);
    }
    if (::unshare(CLONE_NEWNS) != 0) return ChildFail("cannot make a mount namespace for the stand-ins");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return ChildFail("cannot make mounts private");
    if (!MakeDirs(top)) return false;
    if (::mount("boardsim", top.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0)
        return ChildFail("cannot mount a tmpfs on " + top);
    int n = 0;
    for (auto &[dir, paths] : standIns) {
        std::string layer = top + "/" + std::to_string(n++);
        std::string upper = layer + "/upper", work = layer + "/work";
        if (!MakeDirs(upper) || !MakeDirs(work)) return false;
        for (auto &path : paths)
            if (!WriteWholeFile(upper + path.substr(path.rfind('/')), StandInScriptFor(path), 0755)) return false;
        std::string options = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
        if (::mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) != 0)
            return ChildFail("cannot lay the stand-ins over " + dir);
    }
    return true;
}

void SleepMillis(long millis) {
    struct timespec ts {
        millis / 1000, (millis % 1000) * 1000000L
    };
    ::nanosleep(&ts, nullptr);
}

volatile sig_atomic_t gChild = -1;

void ForwardSignal(int sig) {
    if (gChild > 0) ::kill(gChild, sig);
}

int ExitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kSetupFailure;
}

} // namespace

int RunInBoard(const std::string &root, const Profile &profile, const RunRequest &request) {
    if (request.command.empty()) {
        std::fprintf(stderr, "boardsim: no command to run\n");
        return kSetupFailure;
    }
    SyslogSink sink;
    if (!sink.Start(SimDir(root))) return kSetupFailure;
    BoardNetwork network;
    if (profile.network && !network.Create(profile)) return kSetupFailure;

    std::vector<std::string> args = BwrapArguments(root, profile, request);
    std::vector<std::string> env = BoardEnvironment();
    std::vector<char *> argv, envp;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto &var : env) envp.push_back(var.data());
    envp.push_back(nullptr);

    // Signals that would end boardsim end the board first, so that the
    // sink still records its last messages and the board is cleaned up.
    struct sigaction forward {}, old[3];
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &forward, &old[i]);

    pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &old[i], nullptr);
        if (!PrepareBoardChild(root, profile, network.BoardNamespace())) _exit(kSetupFailure);
        ::execvpe(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "boardsim: cannot run bwrap: %s\n", std::strerror(errno));
        _exit(kSetupFailure);
    }
    int result = kSetupFailure;
    if (child < 0) {
        std::fprintf(stderr, "boardsim: cannot fork: %s\n", std::strerror(errno));
    } else {
        gChild = child;
        int status = 0;
        pid_t done;
        if (request.watch) {
            // The progress goes to stderr, the command keeps stdout.
            ProgressWatcher watcher(root, stderr);
            watcher.SkipCurrent();
            while ((done = ::waitpid(child, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
                watcher.Poll();
                SleepMillis(100);
            }
            watcher.Poll();
        } else {
            while ((done = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
            }
        }
        gChild = -1;
        if (done == child) result = ExitStatus(status);
    }
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &old[i], nullptr);
    sink.Stop();
    return result;
}

} // namespace boardsim
