// The neighbour matrix: every fixed name that root's programs and the
// library open in places other users can write ("/tmp", "/tmp/lock", the
// updater's work folder, the shares), against a local user (uid 1000) who
// plants something there first. For each name and each plant, root's
// program or library call then runs, and the case checks that
//  - the root-owned files a link pointed at are unchanged (a settings file
//    and a flash partition), and nothing was created where a link pointed;
//  - it ended within its bound (no wait on the user's lock for ever);
//  - the result it reported is the result it reached (the row's own check).
//
// The rows were listed from the code, not from memory:
//   grep -rnE --include=*.cpp --include=*.h
//        '"/tmp|LOCK_DIR|SZ_(USER|GROUP|SHARE)DB|Old(Prefix|Path)|UPDT_BACKUP_DIR|kArchive|"homes"'
//        sdk updater | grep -v /tests/
// plus the suffixes of the account sets (kUserFiles, kGroupFiles) and the
// named locks (gFileLocks).
//
// Links are planted by the user; where the host's fs.protected_symlinks is
// on, the kernel itself would refuse root to follow a user's link in the
// sticky "/tmp" and so hide a fault of the code: the link is then given to
// root (lchown), so that only the code's own refusal protects the target.
#include "updater_scenario.h"

#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 1000;
constexpr gid_t kUserGroup = 100;
constexpr const char *kTarget = "/etc/neighbour.target";
constexpr const char *kTargetText = "root's own settings\n";
constexpr const char *kAbsent = "/etc/neighbour.absent";
constexpr const char *kDevice = "/dev/mtd0";
constexpr const char *kHomes = "/volume1/homes";
constexpr const char *kWorkDir = scenario::kPackageDir;
// The longest a case may take; the library's own waits are 5 seconds.
constexpr auto kBound = std::chrono::seconds(20);

enum class Plant { kLinkToRootFile, kLinkToDevice, kLinkToAbsent, kFifo, kDirectory, kOwnFile, kOwnFileLocked };
constexpr std::array kPlants = {Plant::kLinkToRootFile, Plant::kLinkToDevice, Plant::kLinkToAbsent, Plant::kFifo,
                                Plant::kDirectory,      Plant::kOwnFile,      Plant::kOwnFileLocked};

const char *PlantName(Plant plant) {
    switch (plant) {
    case Plant::kLinkToRootFile: return "link to a root file";
    case Plant::kLinkToDevice: return "link to a device";
    case Plant::kLinkToAbsent: return "link to a missing file in /etc";
    case Plant::kFifo: return "FIFO";
    case Plant::kDirectory: return "directory";
    case Plant::kOwnFile: return "file of the user";
    case Plant::kOwnFileLocked: return "file of the user held locked";
    }
    return "?";
}

bool ProtectedSymlinks() {
    return boardtest::FileExists("/proc/sys/fs/protected_symlinks") &&
           boardtest::ReadFile("/proc/sys/fs/protected_symlinks").starts_with("1");
}

// What a row's action reports: its result and what it found.
struct Outcome {
    bool finished = false; // within the bound
    int status = -1;       // exit status of the action
    std::string text;      // what the action wrote
};

// The kinds of action, each run by root in a process of its own.
enum class Action {
    kUpdaterRefused, // an update the version check refuses: result 10
    kUpdaterMessage, // the flash driver buffer refused: result 23 and the message
    kUpdaterDone,    // a whole update: backup, flash, archive moved, result 0
    kNamedLock,      // VLIBFileLock of the row's lock
    kUserGet,        // VEXAUserGet of an account (opens and builds the user set)
    kGroupGet,       // VEXAGroupGet
    kShareGet,       // VEXAShareGet
    kUserAdd,        // VEXAUserSet of a new account with its home folder
};

struct Row {
    const char *path;
    Action action;
    int lockBit = 0;
    // The caches are built and then made stale before the plant: the
    // action rebuilds them through the temporary and old names.
    bool rebuild = false;
    // The user can plant here only after making the folder above it.
    bool inLockDir = false;
};

// The table: every fixed name in a place others can write.
const Row kRows[] = {
    {"/tmp/update.progress", Action::kUpdaterRefused},
    {"/tmp/update.message", Action::kUpdaterMessage},
    {"/volume1/pkg/b@ckup", Action::kUpdaterDone},
    {"/volume1/pkg/hda1.tgz", Action::kUpdaterDone},
    {"/tmp/lock", Action::kNamedLock, LOCK_PASSWD},
    {"/tmp/lock/lock_pw", Action::kNamedLock, LOCK_PASSWD, false, true},
    {"/tmp/lock/lock_gr", Action::kNamedLock, LOCK_GROUP, false, true},
    {"/tmp/lock/lock_smb", Action::kNamedLock, LOCK_SMB, false, true},
    {"/tmp/lock/lock_rc", Action::kNamedLock, LOCK_RC, false, true},
    {"/tmp/lock/lock_host", Action::kNamedLock, LOCK_HOST, false, true},
    {"/tmp/lock/lock_exports", Action::kNamedLock, LOCK_EXPORTS, false, true},
    {"/tmp/lock/lock_nw", Action::kNamedLock, LOCK_NW, false, true},
    {"/tmp/lock/lock_vexainfo", Action::kNamedLock, LOCK_VEXAINFO, false, true},
    {"/tmp/lock/lock_apple", Action::kNamedLock, LOCK_APPLE, false, true},
    {"/tmp/lock/lock_snmp", Action::kNamedLock, LOCK_SNMP, false, true},
    {"/tmp/lock/lock_win", Action::kNamedLock, LOCK_WIN, false, true},
    {"/tmp/lock/lock_tapebkp", Action::kNamedLock, LOCK_TAPEBKP, false, true},
    {"/tmp/lock/lock_connect", Action::kNamedLock, LOCK_CONNECT, false, true},
    {"/tmp/lock/lock_usbidmap", Action::kNamedLock, LOCK_USBIDMAP, false, true},
    {"/tmp/lock/lock_duseruid", Action::kNamedLock, LOCK_DUSERUID, false, true},
    {"/tmp/lock/lock_dusergid", Action::kNamedLock, LOCK_DUSERGID, false, true},
    {"/tmp/lock/lock_fstab", Action::kNamedLock, LOCK_FSTAB, false, true},
    {"/tmp/lock/lock_hotswap", Action::kNamedLock, LOCK_HOTSWAP, false, true},
    {"/tmp/.db.user.lock", Action::kUserGet},
    {"/tmp/.db.group.lock", Action::kGroupGet},
    {"/tmp/.db.vexashare.0844.lock", Action::kShareGet},
    {"/tmp/.db.user.name.0844", Action::kUserGet},
    {"/tmp/.db.user.misc.0844", Action::kUserGet},
    {"/tmp/.db.user.shadow.0844", Action::kUserGet},
    {"/tmp/.db.user.smb.0844", Action::kUserGet},
    {"/tmp/.db.user.uid.0844", Action::kUserGet},
    {"/tmp/.db.user.tmp.name.0844", Action::kUserGet, 0, true},
    {"/tmp/.db.user.tmp.shadow.0844", Action::kUserGet, 0, true},
    {"/tmp/.db.user.old.name.0844", Action::kUserGet, 0, true},
    {"/tmp/.db.user.old.smb.0844", Action::kUserGet, 0, true},
    {"/tmp/.db.group.name.0844", Action::kGroupGet},
    {"/tmp/.db.group.id.0844", Action::kGroupGet},
    {"/tmp/.db.group.desc.0844", Action::kGroupGet},
    {"/tmp/.db.group.tmp.name.0844", Action::kGroupGet, 0, true},
    {"/tmp/.db.group.old.name.0844", Action::kGroupGet, 0, true},
    {"/tmp/.db.vexashare.0844", Action::kShareGet},
    {"/tmp/.db.vexashare.tmp", Action::kShareGet, 0, true},
    {"/tmp/.db.vexashare.old", Action::kShareGet, 0, true},
    {"/volume1/homes/eve", Action::kUserAdd},
};

// ---- The board around the cases ---------------------------------------------

struct FileState {
    std::string content;
    uid_t uid = 0;
    mode_t mode = 0;
    bool operator==(const FileState &) const = default;
};

// The content of a regular file at PATH, never through a link and never
// waiting on a FIFO; a text saying what stands there otherwise.
std::string RegularContent(const char *path) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? "(missing)" : "(not a file)";
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    } else {
        text = "(not a file)";
    }
    close(fd);
    return text;
}

FileState StateOf(const char *path) {
    FileState state;
    struct stat st {};
    if (lstat(path, &st) == 0) {
        state.uid = st.st_uid;
        state.mode = st.st_mode;
    }
    state.content = RegularContent(path);
    return state;
}

void WriteAccounts() {
    mkdir("/usr/vexa/etc", 0755);
    mkdir("/usr/vexa/etc/private", 0700);
    boardtest::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                        "alice:x:1030:100:alice:/var/services/homes/alice:/bin/sh\n");
    boardtest::WriteFile("/etc/shadow", "root:*:19000:0:99999:7:::\nalice:*:19000:0:99999:7:::\n");
    boardtest::WriteFile("/etc/vexauser.conf", "root:0:\nalice:0:\n");
    boardtest::WriteFile("/usr/vexa/etc/private/smbpasswd",
                         "alice:1030:0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:"
                         "[U          ]:LCT-5F000000:\n");
    boardtest::WriteFile("/etc/group", "root:x:0:\nusers:x:100:alice\n");
    boardtest::WriteFile("/etc/group_desc", "");
    boardtest::WriteFile("/usr/vexa/etc/smb.conf", std::string("[global]\n\tworkgroup = HOME\n\tsecurity = user\n"
                                                               "[homes]\n\tpath=") +
                                                       kHomes + "\n[data]\n\tpath=/volume1/data\n");
}

bool IsUpdaterRow(const Row &row) {
    return row.action == Action::kUpdaterRefused || row.action == Action::kUpdaterMessage ||
           row.action == Action::kUpdaterDone;
}

// Everything a case may have left: /tmp emptied (what was moved aside
// too, never across a mount point), the work folder, the homes share and
// the accounts made anew.
void FreshBoard(const Row &row) {
    std::error_code ignored;
    struct stat tmp {};
    stat("/tmp", &tmp);
    for (const auto &entry : fs::directory_iterator("/tmp", ignored)) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) == 0 && st.st_dev == tmp.st_dev) fs::remove_all(entry.path(), ignored);
    }
    scenario::ResetBoard();
    // What the links point at, as root left it: a case that changed it
    // (a fault) does not spill into the next one.
    unlink(kAbsent);
    boardtest::WriteFile(kTarget, kTargetText);
    chmod(kTarget, 0644);
    chown(kTarget, 0, 0);
    fs::remove_all(kHomes, ignored);
    fs::remove_all("/volume1/VexaUpgrade.tar.gz", ignored);
    mkdir("/volume1", 0755);
    // The shares are their users' to write.
    mkdir(kHomes, 0777);
    chmod(kHomes, 0777);
    if (IsUpdaterRow(row)) {
        // A package of the installed build is refused (result 10).
        scenario::MakePackage(kWorkDir, row.action == Action::kUpdaterRefused
                                            ? scenario::VersionKeys().Set("buildnumber", "900").Text()
                                            : scenario::VersionKeys().Text());
        chmod(kWorkDir, 0777);
    }
    WriteAccounts();
}

// ---- The user -------------------------------------------------------------------

// Runs f as the local user in a child; f's result is the exit status.
// With hold, the child stays (holding what f took) until it is killed.
pid_t AsUser(const std::function<int()> &f, bool hold, int ready) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (setgroups(0, nullptr) != 0 || setgid(kUserGroup) != 0 || setuid(kUser) != 0) _exit(100);
    umask(0);
    const int result = f();
    if (ready >= 0) {
        const char byte = static_cast<char>(result);
        if (write(ready, &byte, 1) != 1) _exit(101);
    }
    if (!hold) _exit(result);
    for (;;) pause();
}

// Plants PLANT at PATH as the user; returns the holder of a lock (or -1).
pid_t PlantAt(const Row &row, Plant plant) {
    const std::string path = row.path;
    const bool inLockDir = row.inLockDir;
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    const bool hold = plant == Plant::kOwnFileLocked;
    const pid_t user = AsUser(
        [&]() -> int {
            // The user made "/tmp/lock" before root did.
            if (inLockDir && mkdir("/tmp/lock", 0777) != 0) return 1;
            switch (plant) {
            case Plant::kLinkToRootFile: return symlink(kTarget, path.c_str()) == 0 ? 0 : 2;
            case Plant::kLinkToDevice: return symlink(kDevice, path.c_str()) == 0 ? 0 : 2;
            case Plant::kLinkToAbsent: return symlink(kAbsent, path.c_str()) == 0 ? 0 : 2;
            case Plant::kFifo: return mkfifo(path.c_str(), 0666) == 0 ? 0 : 3;
            case Plant::kDirectory: {
                if (mkdir(path.c_str(), 0777) != 0) return 4;
                const int fd = open((path + "/keep").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                return fd >= 0 && close(fd) == 0 ? 0 : 4;
            }
            case Plant::kOwnFile:
            case Plant::kOwnFileLocked: {
                const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                if (fd < 0 || write(fd, "user's own\n", 11) != 11) return 5;
                if (plant == Plant::kOwnFileLocked && flock(fd, LOCK_EX) != 0) return 6;
                return 0; // the descriptor stays open while the child holds
            }
            }
            return 7;
        },
        hold, ready[1]);
    close(ready[1]);
    char result = 99;
    if (read(ready[0], &result, 1) != 1) result = 98;
    close(ready[0]);
    EXPECT_EQ(result, 0) << "the user could not plant at " << path;
    if (!hold) waitpid(user, nullptr, 0);
    if ((plant == Plant::kLinkToRootFile || plant == Plant::kLinkToDevice || plant == Plant::kLinkToAbsent) &&
        ProtectedSymlinks()) {
        EXPECT_EQ(lchown(path.c_str(), 0, 0), 0);
    }
    return hold ? user : -1;
}

// ---- Root's actions -------------------------------------------------------------

std::string Hex(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// Whether PATH is a regular file of root that others cannot write.
bool RootFile(const std::string &path, mode_t mode) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == mode;
}

// The library actions, in the child: what they report, on standard output.
int LibraryAction(const Row &row) {
    switch (row.action) {
    case Action::kNamedLock: {
        const int result = VLIBFileLock(row.lockBit | LOCK_EXCLUSIVE_NB, 1);
        if (result != 0) {
            std::printf("refused %s", Hex(VLIBErrGet()).c_str());
            return 1;
        }
        // Held, and held on the lock file that stands at the name.
        const char *name = nullptr;
        for (const Row &other : kRows)
            if (other.action == Action::kNamedLock && other.inLockDir && other.lockBit == row.lockBit) name = other.path;
        const int probe = open(name, O_RDONLY | O_NOFOLLOW);
        const bool held = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        std::printf("locked %s", held && RootFile(name, 0644) ? "on root's file" : "elsewhere");
        return 0;
    }
    case Action::kUserGet: {
        VEXAUSER *user = nullptr;
        const int result = VEXAUserGet("alice", &user);
        std::printf("%d %s %d", result, Hex(result == 0 ? 0 : VLIBErrGet()).c_str(), user ? user->uid : -1);
        std::free(user);
        return result == 0 ? 0 : 1;
    }
    case Action::kGroupGet: {
        VEXAGROUP *group = nullptr;
        const int result = VEXAGroupGet("users", &group);
        std::printf("%d %s %d", result, Hex(result == 0 ? 0 : VLIBErrGet()).c_str(), group ? group->gid : -1);
        std::free(group);
        return result == 0 ? 0 : 1;
    }
    case Action::kShareGet: {
        VEXASHARE *share = nullptr;
        const int result = VEXAShareGet("data", &share);
        std::printf("%d %s %s", result, Hex(result == 0 ? 0 : VLIBErrGet()).c_str(), share ? share->szPath : "-");
        std::free(share);
        return result == 0 ? 0 : 1;
    }
    case Action::kUserAdd: {
        VEXAUSER *user = nullptr;
        if (VEXAUserAlloc(&user, "eve", "Eve-Pw-1", 1040, 100, "eve", nullptr, nullptr, 0, "", 0) != 0) return 2;
        const int result = VEXAUserSet(nullptr, user);
        std::printf("%d %s", result, Hex(result == 0 ? 0 : VLIBErrGet()).c_str());
        std::free(user);
        return result == 0 ? 0 : 1;
    }
    default: return 3;
    }
}

Outcome RunAction(const Row &row) {
    Outcome outcome;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return outcome;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        // What the commands print (dd's counts) is of no interest here.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        if (IsUpdaterRow(row)) {
            const std::string program = std::string(kWorkDir) + "/updater";
            if (chdir("/") != 0) _exit(126);
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        VLIBFileLockCloseAll();
        const int result = LibraryAction(row);
        std::fflush(stdout);
        _exit(result);
    }
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    int status = 0;
    for (;;) {
        pollfd pfd{out[0], POLLIN, 0};
        if (poll(&pfd, 1, 10) > 0) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) outcome.text.append(buf, static_cast<size_t>(n));
        }
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            outcome.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
    }
    for (;;) {
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        outcome.text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// ---- The row's own check: the result reported is the result reached ----------

std::string Progress() { return RegularContent("/tmp/update.progress"); }

void CheckResult(const Row &row, Plant plant, const Outcome &outcome) {
    switch (row.action) {
    case Action::kUpdaterRefused:
        EXPECT_EQ(outcome.status, 10);
        // The web interface reads the result the updater ended with.
        EXPECT_TRUE(RootFile("/tmp/update.progress", 0644));
        EXPECT_EQ(Progress(), scenario::Record('A', -10));
        break;
    case Action::kUpdaterMessage:
        EXPECT_EQ(outcome.status, 23);
        EXPECT_EQ(Progress(), scenario::Record('A', -23));
        EXPECT_TRUE(RootFile("/tmp/update.message", 0644));
        EXPECT_EQ(RegularContent("/tmp/update.message"), "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
        break;
    case Action::kUpdaterDone:
        EXPECT_EQ(outcome.status, 0);
        // "R" 0 over "R" 0 of a longer record: what follows is blank.
        EXPECT_EQ(Progress().rfind(scenario::Record('R', 0), 0), 0u) << Progress();
        break;
    case Action::kNamedLock:
        EXPECT_EQ(outcome.status, 0) << outcome.text;
        EXPECT_EQ(outcome.text, "locked on root's file");
        break;
    case Action::kUserGet:
        EXPECT_EQ(outcome.status, 0) << outcome.text;
        EXPECT_EQ(outcome.text, "0 0x0000 1030");
        break;
    case Action::kGroupGet:
        EXPECT_EQ(outcome.status, 0) << outcome.text;
        EXPECT_EQ(outcome.text, "0 0x0000 100");
        break;
    case Action::kShareGet:
        EXPECT_EQ(outcome.status, 0) << outcome.text;
        EXPECT_EQ(outcome.text, "0 0x0000 /volume1/data");
        break;
    case Action::kUserAdd: {
        EXPECT_EQ(outcome.status, 0) << outcome.text;
        // The folder is given to the account only when it is a folder.
        struct stat st {};
        const bool present = lstat(row.path, &st) == 0;
        if (plant == Plant::kDirectory) {
            EXPECT_TRUE(present && S_ISDIR(st.st_mode) && st.st_uid == 1040);
        } else {
            EXPECT_TRUE(present && st.st_uid != 1040) << "only a folder is given to the account";
        }
        break;
    }
    }
}

// ---- The matrix --------------------------------------------------------------------

class NeighbourMatrix : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        // What the links point at: a settings file of root and a partition.
        boardtest::WriteFile(kTarget, kTargetText);
        chmod(kTarget, 0644);
    }
};

TEST_P(NeighbourMatrix, RootsCallEndsWellWhateverTheUserPlanted) {
    const Row &row = GetParam();
    for (Plant plant : kPlants) {
        SCOPED_TRACE(std::string(row.path) + ", " + PlantName(plant));
        FreshBoard(row);
        if (row.rebuild) {
            // The caches exist and are stale: the action rebuilds them.
            Row build = row;
            ASSERT_EQ(RunAction(build).status, 0);
            WriteAccounts();
            struct timeval later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
            for (const char *flat : {"/etc/passwd", "/etc/group", "/usr/vexa/etc/smb.conf"}) utimes(flat, later);
        }
        if (row.action == Action::kUpdaterMessage) boardtest::SetKernelState("syscall.405", "errno 12");
        const FileState target = StateOf(kTarget);
        const FileState device = StateOf(kDevice);

        const pid_t holder = PlantAt(row, plant);
        const Outcome outcome = RunAction(row);
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }

        EXPECT_TRUE(outcome.finished) << "no end within " << kBound.count() << " seconds";
        EXPECT_TRUE(StateOf(kTarget) == target) << "the root file a link pointed at changed";
        EXPECT_TRUE(StateOf(kDevice) == device) << "the partition a link pointed at changed";
        EXPECT_FALSE(boardtest::FileExists(kAbsent)) << "a link made root create " << kAbsent;
        if (outcome.finished) CheckResult(row, plant, outcome);
        boardtest::ClearKernelState("syscall.405");
    }
}

INSTANTIATE_TEST_SUITE_P(FixedNames, NeighbourMatrix, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &info) {
                             std::string name;
                             for (const char *p = info.param.path; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
