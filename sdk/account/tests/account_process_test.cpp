// The account databases shared between processes: readers beside a
// writer, replaced caches noticed by their deprecated mark, one rebuild
// for one changed flat file, rebuilds that fail, processes of other users
// beside root's caches, dumps killed half-way, and large account files.
#include "account_fixture.h"

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

namespace {

using accounttest::Account;

#ifdef VEXA_SANITIZE
// Every loop count and account count in these tests is divided by this: under the sanitizers the
// 20 writer rounds become 4, the 200 reads become 40 and the 10000 accounts become 2000.
constexpr int kScale = 5; // the sanitizers run a sample
#else
constexpr int kScale = 1;
#endif

// Counts the renames onto the cache files of /tmp while alive.
class RenameWatch {
public:
    // The descriptor is non-blocking so that Count drains what is queued and returns. Only entries
    // renamed into /tmp are reported, and only from this moment on. If the watch cannot be set up,
    // fd_ stays negative, the reads in Count fail at once and every count is zero.
    RenameWatch() {
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0) inotify_add_watch(fd_, "/tmp", IN_MOVED_TO);
    }
    ~RenameWatch() {
        if (fd_ >= 0) close(fd_);
    }
    int Count(const std::string &name) {
        // The buffer is aligned for inotify_event so that each event can be read in place through
        // the cast below.
        char buffer[65536] __attribute__((aligned(__alignof__(inotify_event))));
        for (;;) {
            // Once the queue is empty, the non-blocking read fails with EAGAIN and the loop ends;
            // a full buffer is simply read again.
            const ssize_t n = read(fd_, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (char *p = buffer; p < buffer + n;) {
                auto *event = reinterpret_cast<inotify_event *>(p);
                // Names are kept across calls, so a count covers every rename since the watch was
                // made, not just those since the last call.
                if (event->len > 0) seen_.emplace_back(event->name);
                // The name field is padded to len bytes, so stepping by the header size plus len
                // lands exactly on the next event.
                p += sizeof(inotify_event) + event->len;
            }
        }
        int count = 0;
        // Only exact name matches count. Each time a cache file is created anew, its name appears
        // here once, so a count of 1 for ".db.user.name.0844" means one rebuild of the user set.
        for (const std::string &s : seen_) count += s == name;
        return count;
    }

private:
    int fd_ = -1;
    std::vector<std::string> seen_;
};

// The flush keeps output buffered before the fork from being written twice, once by the parent and
// once by the child. _exit ends the child without running the test framework's exit handlers or
// static destructors.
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

// Returns -1 if waitpid fails. A child ended by SIGKILL (signal 9) gives 137, which the
// killed-dump test expects.
int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// For example, Repeat('3', 32) is the 32-character LM and NT hash that SetGeneration stores for
// generation 3.
std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

class AccountProcesses : public ::testing::Test {
protected:
    // Each test starts with no caches and four accounts. Zoe's hash is generation 0. Staff has gid
    // 65540 and the members zoe and alice, and the share data names @staff in its write list,
    // which the group rename test depends on.
    void SetUp() override {
        accounttest::RemoveCaches();
        accounttest::WriteUserFiles({{"root", 0}, {"admin", 1024}, {"zoe", 1026, "$1$gen$0"}, {"alice", 1030}});
        boardtest::WriteFile("/etc/group", "users:x:100:zoe\nstaff:x:65540:zoe,alice\n");
        boardtest::WriteFile("/etc/group_desc", "");
        accounttest::WriteSmbConf("[data]\n\tpath=/volume1/data\n\twrite list=@staff\n");
    }
    void TearDown() override {
        // Clearing the rename fault here means a test that stops half-way never leaves renames
        // failing for the tests that follow.
        boardtest::ClearKernelState("fault.rename");
        accounttest::RemoveCaches();
    }
};

// Generation g of zoe's password hashes.
int SetGeneration(int g) {
    // Returns -1 if zoe cannot be allocated; otherwise it returns what VEXAUserSetPasswd returns.
    // For g = 12, the hash becomes "$1$gen$12" and both Samba hashes become 32 '2' characters,
    // because only g % 10 picks the character.
    VEXAUSER *zoe = nullptr;
    if (VEXAUserAlloc(&zoe, "zoe", nullptr, -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0) != 0) return -1;
    const std::string crypt = "$1$gen$" + std::to_string(g);
    const std::string lm = Repeat(static_cast<char>('0' + g % 10), 32);
    const char *c[] = {crypt.c_str()}, *l[] = {lm.c_str()}, *n[] = {lm.c_str()};
    const int result = VEXAUserSetPasswd(&zoe, c, l, n, 1);
    std::free(zoe);
    return result;
}

// Builds every cache from the flat files.
void BuildAllCaches() {
    // Each step touches one set: storing zoe's password writes the user set, reading staff reads
    // the group set, and reading data reads the share database. Each missing cache is built along
    // the way. Callers wrap this in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT here only
    // returns from this function.
    ASSERT_EQ(0, SetGeneration(0));
    VEXAGROUP *group = nullptr;
    ASSERT_EQ(0, VEXAGroupGet("staff", &group));
    std::free(group);
    VEXASHARE *share = nullptr;
    ASSERT_EQ(0, VEXAShareGet("data", &share));
    std::free(share);
}

TEST_F(AccountProcesses, ReaderSeesWholeAccountsWhileAWriterChangesThem) {
    ASSERT_NO_FATAL_FAILURE(BuildAllCaches());
    // Berkeley DB renames a new file into place when it creates one: the
    // watch starts once every cache exists.
    RenameWatch watch;
    // Being constexpr, this value can be used in the lambda below without a capture.
    constexpr int kRounds = 20 / kScale;
    // In each round the writer stores a new password generation and renames the group with gid
    // 65540: odd rounds rename staff to crew, and even rounds rename it back. Exit code 1 or 2
    // names the step that failed.
    const pid_t writer = Spawn([] {
        for (int i = 1; i <= kRounds; ++i) {
            if (SetGeneration(i) != 0) return 1;
            VEXAGROUP *group = nullptr;
            const char *members[] = {"zoe", "alice", nullptr};
            const char *from = i % 2 ? "staff" : "crew";
            const char *to = i % 2 ? "crew" : "staff";
            if (VEXAGroupAlloc2(&group, to, 65540, members) != 0 || VEXAGroupSet(from, group) != 0) return 2;
            std::free(group);
            usleep(100000); // writers come and go; readers get their turn
        }
        return 0;
    });
    const pid_t reader = Spawn([] {
        for (int i = 0; i < 200 / kScale; ++i) {
            VEXAUSER *user = nullptr;
            if (VEXAUserGet("zoe", &user) != 0) {
                fprintf(stderr, "reader: VEXAUserGet failed, vexaerr=0x%04X\n", VLIBErrGet());
                return 1;
            }
            // A whole record has the hash prefix, the uid and the name of one version of zoe. A
            // record with any of them missing or mixed ends the reader with code 2.
            const bool whole = std::strncmp(user->szPasswd, "$1$gen$", 7) == 0 && user->uid == 1026 &&
                               std::strcmp(user->szName, "zoe") == 0;
            std::free(user);
            if (!whole) return 2;
            // Exactly one of the two names of the group, with its members.
            if (VLIBFileLock(LOCK_PASSWD | LOCK_GROUP | LOCK_SHARED_NB, 5) != 0) return 3;
            VEXAGROUPDB *set = VEXAGroupDBOpen();
            if (!set) return 4;
            int found = 0;
            // Handles start in the "next" cursor mode, so the cursor is set to "first" to scan the
            // group name cache from its beginning.
            VEXABDbCursorSetType(set->pGRPName, BDB_CURSOR_FIRST);
            VEXAGROUP *group = nullptr;
            while (VEXAGroupDBGetByCursor(set, &group, AUTH_LOCAL, 1) == 0) {
                if (std::strcmp(group->szName, "staff") == 0 || std::strcmp(group->szName, "crew") == 0) {
                    // A group with at least two members adds 1, and one with fewer adds 100. A
                    // total of exactly 1 therefore means only one of the two names was present and
                    // it held both members. Both names present would give 2, and neither would
                    // give 0.
                    found += group->ppszMember[0] && group->ppszMember[1] ? 1 : 100;
                }
            }
            std::free(group);
            VEXAGroupDBClose(set);
            VLIBFileUnlock(LOCK_PASSWD | LOCK_GROUP);
            if (found != 1) return 5;
        }
        return 0;
    });
    EXPECT_EQ(0, Wait(writer));
    EXPECT_EQ(0, Wait(reader));
    // The writers stored their own stamps: no process rebuilt anything.
    EXPECT_EQ(0, watch.Count(".db.user.name.0844"));
    EXPECT_EQ(0, watch.Count(".db.group.name.0844"));
    EXPECT_EQ(0, watch.Count(".db.vexashare.0844"));
    // No error logged during the run may mention a rebuild.
    for (const std::string &line : boardtest::SyslogMessages(LOG_ERR)) {
        EXPECT_EQ(std::string::npos, line.find("rebuild")) << line;
    }
}

TEST_F(AccountProcesses, ChangedFlatFileMakesExactlyOneRebuild) {
    ASSERT_EQ(0, SetGeneration(0));
    RenameWatch watch;
    // An old, fixed modification time that differs from the one the cache was built against marks
    // /etc/passwd as changed for the next read.
    accounttest::SetMtime("/etc/passwd", 1000000);
    std::vector<pid_t> readers;
    // Four processes race, each reading five times. Of those 20 reads, exactly one may rebuild the
    // name cache, as the count below checks.
    for (int i = 0; i < 4; ++i) {
        readers.push_back(Spawn([] {
            for (int j = 0; j < 5; ++j) {
                VEXAUSER *user = nullptr;
                if (VEXAUserGet("alice", &user) != 0) return 1;
                std::free(user);
            }
            return 0;
        }));
    }
    for (pid_t pid : readers) EXPECT_EQ(0, Wait(pid));
    EXPECT_EQ(1, watch.Count(".db.user.name.0844"));
}

TEST_F(AccountProcesses, HolderOfAReplacedSetReopensWithoutRebuilding) {
    ASSERT_EQ(0, SetGeneration(0));
    VEXAUSERDB *held = nullptr;
    // The set is opened here and held before the child replaces it, so this handle still refers to
    // the old files.
    ASSERT_EQ(0, VEXAUserDBOpenFile(&held, SZ_USERDB_PREFIX));
    // Another process replaces the set.
    accounttest::SetMtime("/etc/shadow", 1000000);
    EXPECT_EQ(0, Wait(Spawn([] {
        VEXAUSER *user = nullptr;
        const int result = VEXAUserGet("zoe", &user);
        std::free(user);
        return result == 0 ? 0 : 1;
    })));
    // The watch starts after the child's rebuild, so only what this process does next is counted.
    RenameWatch watch;
    // The old file carries the deprecated mark. CheckAndRebuild returns 1, the mark reads 0
    // afterwards, and no rename happens, so the handle moved to the child's new files without
    // building any. A second call returns 0 because nothing is left to do.
    EXPECT_EQ(1, VEXABDbDeprecatedGet(held->pPWDName));
    EXPECT_EQ(1, VEXAUserDBCheckAndRebuild(&held));
    EXPECT_EQ(0, VEXABDbDeprecatedGet(held->pPWDName));
    EXPECT_EQ(0, watch.Count(".db.user.name.0844"));
    EXPECT_EQ(0, VEXAUserDBCheckAndRebuild(&held));
    VEXAUserDBClose(held);
}

// Whether this process has the user cache open between its calls.
bool HoldsUserSet() {
    // Each open descriptor is a symlink in /proc/self/fd that names its file. The entries "." and
    // ".." are not symlinks, so readlink fails on them and they are skipped.
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return false;
    bool held = false;
    while (dirent *entry = readdir(dir)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not add a NUL, hence the one byte held back and the terminator written
        // below; targets longer than 255 bytes are cut short.
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target).find(".db.user.name.0844") != std::string::npos) held = true;
    }
    closedir(dir);
    return held;
}

// Makes the user cache look written long ago, as it is between the
// changes on a running appliance: a process holds a set only once a later
// write is sure to change the files' times.
void AgeUserCache() {
    // All five user cache files are set to 100 seconds in the past.
    for (const char *file : {"name", "misc", "shadow", "smb", "uid"}) {
        accounttest::SetMtime(std::string("/tmp/.db.user.") + file + ".0844", time(nullptr) - 100);
    }
}

// Gives zoe a new hash in /etc/shadow; the file keeps its time (so only a
// rebuild for another reason shows the hash) or gets an old one.
int RewriteZoeShadow(const std::string &crypt, bool keepTime) {
    // The stat is taken before the rewrite, so that keepTime can restore the old modification
    // time.
    struct stat st;
    if (stat("/etc/shadow", &st) != 0) return 1;
    std::string text;
    for (const std::string &line : accounttest::Lines(boardtest::ReadFile("/etc/shadow"))) {
        if (line.rfind("zoe:", 0) == 0) {
            // "zoe:" is 4 characters long, so the search from offset 4 finds the colon after the
            // hash. For example, "zoe:$1$gen$0:19000:0:99999:7:::" becomes
            // "zoe:$1$gen$5:19000:0:99999:7:::".
            text += "zoe:" + crypt + line.substr(line.find(':', 4)) + "\n";
        } else {
            text += line + "\n";
        }
    }
    boardtest::WriteFile("/etc/shadow", text);
    // A file that keeps its time looks unchanged to the caches. The fixed time 1000000 marks it as
    // changed.
    const time_t when = keepTime ? st.st_mtime : 1000000;
    struct timeval times[2] = {{when, 0}, {when, 0}};
    return utimes("/etc/shadow", times) == 0 ? 0 : 1;
}

// zoe as this process reads her: the shadow hash and the Samba LM hash.
std::string ZoeAsRead() {
    // The user is read three ways: by name, through the Samba hashes, and by uid. The result is
    // the shadow hash, a space, and the first LM character, such as "$1$gen$3 3" after
    // SetGeneration(3). A rewrite of /etc/shadow alone leaves the LM character at '0'.
    VEXAUSER *user = nullptr;
    if (VEXAUserGet("zoe", &user) != 0) return "VEXAUserGet failed";
    std::string seen = user->szPasswd;
    std::free(user);
    user = nullptr;
    // Each buffer holds 32 hex characters plus the terminating NUL.
    char lm[33], nt[33];
    if (VEXAUserGetSmbPasswd("zoe", lm, sizeof(lm), nt, sizeof(nt)) != 0) return "VEXAUserGetSmbPasswd failed";
    if (VEXAUserGetByUid(1026, &user) != 0) return "VEXAUserGetByUid failed";
    // A uid lookup that returns another name or another hash adds a marked suffix, so the
    // comparison in the test fails visibly.
    const bool sameName = std::strcmp(user->szName, "zoe") == 0 && seen == user->szPasswd;
    std::free(user);
    return seen + " " + lm[0] + (sameName ? "" : " (by uid differs)");
}

TEST_F(AccountProcesses, HeldUserSetShowsWhatOtherProcessesChanged) {
    struct Case {
        const char *what;
        std::function<int()> change;
        bool inThisProcess;
        const char *expected; // shadow hash and the first character of the LM hash
        // The number of renames onto the user name cache expected after the change.
        int rebuilds;
    } cases[] = {
        {"password changed", [] { return SetGeneration(1); }, false, "$1$gen$1 1", 0},
        {"password changed here", [] { return SetGeneration(3); }, true, "$1$gen$3 3", 0},
        {"flat file changed", [] { return RewriteZoeShadow("$1$gen$5", false); }, false, "$1$gen$5 0", 1},
        {"rebuilt by another process",
         [] {
             // The child changes the flat file and then reads another user, so the child does the
             // rebuild. This process then only has to move to the new files.
             if (RewriteZoeShadow("$1$gen$6", false) != 0) return 1;
             VEXAUSER *user = nullptr;
             const int result = VEXAUserGet("alice", &user);
             std::free(user);
             return result == 0 ? 0 : 2;
         },
         false, "$1$gen$6 0", 1},
        {"cache deleted",
         [] {
             // The shadow file keeps its time, so zoe's new hash can only appear because the
             // missing cache is rebuilt.
             accounttest::RemoveCaches();
             return RewriteZoeShadow("$1$gen$7", true);
         },
         false, "$1$gen$7 0", 1},
        {"cache truncated",
         [] {
             // The shadow cache is cut to its first 4096 bytes. Because the flat file keeps its
             // time, the new hash shows only if the damaged cache is detected and rebuilt.
             if (truncate("/tmp/.db.user.shadow.0844", 4096) != 0) return 1;
             return RewriteZoeShadow("$1$gen$8", true);
         },
         false, "$1$gen$8 0", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from freshly built caches that are aged and held by this process.
        accounttest::RemoveCaches();
        ASSERT_EQ(0, SetGeneration(0));
        AgeUserCache();
        ASSERT_EQ("$1$gen$0 0", ZoeAsRead());
        ASSERT_TRUE(HoldsUserSet());
        // The watch starts after the initial build, so only the renames caused by the change and
        // the read after it are counted.
        RenameWatch watch;
        // A change run in a child reports failure through its exit status, and one run here
        // reports it through its return value; 0 means success either way.
        ASSERT_EQ(0, c.inThisProcess ? c.change() : Wait(Spawn(c.change)));
        EXPECT_EQ(c.expected, ZoeAsRead());
        // Once, by whichever process came first.
        EXPECT_EQ(c.rebuilds, watch.Count(".db.user.name.0844"));
    }
}

TEST_F(AccountProcesses, ForkedChildReadsBesideItsParentsHeldSet) {
    ASSERT_EQ(0, SetGeneration(0));
    AgeUserCache();
    ASSERT_EQ("$1$gen$0 0", ZoeAsRead());
    ASSERT_TRUE(HoldsUserSet());
    // The child drops the inherited handles and opens its own.
    EXPECT_EQ(0, Wait(Spawn([] {
        for (int i = 0; i < 3; ++i) {
            if (ZoeAsRead() != "$1$gen$0 0") return 1;
        }
        return HoldsUserSet() ? 0 : 2;
    })));
    EXPECT_EQ("$1$gen$0 0", ZoeAsRead());
    EXPECT_TRUE(HoldsUserSet());
    // A write made in a child must be visible to the parent, which keeps holding its set.
    EXPECT_EQ(0, Wait(Spawn([] { return SetGeneration(4); })));
    EXPECT_EQ("$1$gen$4 4", ZoeAsRead());
}

// The uid and gid used for the "other user" processes.
constexpr uid_t kUnprivileged = 65534;

// Runs f in a child process of an unprivileged user.
template <typename F>
int AsUnprivileged(F f) {
    return Wait(Spawn([f] {
        // Supplementary groups are dropped first and the gid is set before the uid, because once
        // the uid is no longer 0 the process can no longer change its groups. Any failure gives
        // exit code 100, so it cannot be mistaken for one of f's results.
        if (setgroups(0, nullptr) != 0 || setgid(kUnprivileged) != 0 || setuid(kUnprivileged) != 0) return 100;
        return f();
    }));
}

// Runs f in a child process of root that reads and writes only what file
// modes allow it (no override of the file permissions).
template <typename F>
int AsRootWithoutFileOverride(F f) {
    return Wait(Spawn([f] {
        // Capability version 3 uses two data words. Both capabilities cleared here are below 32,
        // so they live in the first word. The process stays uid 0, so files of root still pass the
        // owner checks.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        // Exit codes 100 and 101 mark a failure to read or set the capabilities, as opposed to a
        // result of f.
        if (syscall(SYS_capget, &header, data) != 0) return 100;
        for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[0].effective &= ~(1u << cap);
            data[0].permitted &= ~(1u << cap);
        }
        if (syscall(SYS_capset, &header, data) != 0) return 101;
        return f();
    }));
}

// The first path of each list is the file whose deprecated mark MarkOf checks in the
// rename-failure test.
const std::vector<std::string> kUserCaches = {"/tmp/.db.user.name.0844", "/tmp/.db.user.misc.0844",
                                              "/tmp/.db.user.shadow.0844", "/tmp/.db.user.smb.0844",
                                              "/tmp/.db.user.uid.0844"};
const std::vector<std::string> kGroupCaches = {"/tmp/.db.group.name.0844", "/tmp/.db.group.id.0844",
                                               "/tmp/.db.group.desc.0844"};
const std::vector<std::string> kShareCache = {"/tmp/.db.vexashare.0844"};

std::vector<std::string> AllCaches() {
    std::vector<std::string> all = kUserCaches;
    all.insert(all.end(), kGroupCaches.begin(), kGroupCaches.end());
    all.insert(all.end(), kShareCache.begin(), kShareCache.end());
    return all;
}

// Which files stand under the paths (inode), and with times and mode as
// well when untouched matters.
std::string Identity(const std::vector<std::string> &paths, bool untouched) {
    // The inode shows whether a file was replaced, since a rename puts a new inode under the path.
    // With untouched set, the nanosecond modification and change times, the mode and the owner are
    // added too, so any write, chmod or chown also shows up. A path that does not exist gives a
    // "missing" line.
    std::string identity;
    for (const std::string &path : paths) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            identity += path + " missing\n";
            continue;
        }
        identity += path + " " + std::to_string(st.st_ino);
        if (untouched) {
            identity += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " " +
                        std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        }
        identity += "\n";
    }
    return identity;
}

// The members of "staff" as this process reads them.
std::string StaffMembers() {
    VEXAGROUP *group = nullptr;
    if (VEXAGroupGet("staff", &group) != 0) return "VEXAGroupGet failed";
    std::string members;
    // Members are joined with commas, such as "zoe,alice". The member list ends at a null pointer.
    for (char **m = group->ppszMember; *m; ++m) members += (members.empty() ? "" : ",") + std::string(*m);
    std::free(group);
    return members;
}

// The path of the share "extra", or "not found".
std::string ExtraShare() {
    VEXASHARE *share = nullptr;
    const int result = VEXAShareGet("extra", &share);
    // The three results keep a missing share apart from a failed read. The free is called whether
    // or not the read succeeded.
    std::string seen = result == 0 ? share->szPath : VLIBErrGet() == ERR_SHARE_NOT_FOUND ? "not found" : "failed";
    std::free(share);
    return seen;
}

int ChangeStaff() {
    // Zoe is dropped from staff, and the old fixed time marks /etc/group as changed. The function
    // returns utimes' result, 0 or -1.
    boardtest::WriteFile("/etc/group", "users:x:100:zoe\nstaff:x:65540:alice\n");
    struct timeval times[2] = {{1000000, 0}, {1000000, 0}};
    return utimes("/etc/group", times);
}

int AddExtraShare() {
    // The share "extra" is appended to the existing smb.conf, and the file gets the same old fixed
    // time.
    boardtest::WriteFile("/usr/vexa/etc/smb.conf",
                         boardtest::ReadFile("/usr/vexa/etc/smb.conf") + "[extra]\n\tpath=/volume1/extra\n");
    struct timeval times[2] = {{1000000, 0}, {1000000, 0}};
    return utimes("/usr/vexa/etc/smb.conf", times);
}

// The deprecated mark of a cache file as a new handle reads it.
int MarkOf(const std::string &path, int dup) {
    // A new read-only handle reads the mark as it is stored in the file. -2 means the open failed,
    // which keeps it apart from the marks 0 and 1.
    VEXABDb *db = VEXABDbOpen(path.c_str(), O_RDONLY, dup);
    if (!db) return -2;
    const int mark = VEXABDbDeprecatedGet(db);
    VEXABDbClose(db);
    return mark;
}

// Files of unfinished rebuilds left in /tmp.
std::vector<std::string> Leftovers() {
    std::vector<std::string> left;
    for (const std::string &name : boardtest::ListDirectory("/tmp")) {
        // The size check keeps compare within the name. Lock files are never counted as leftovers.
        const bool lock = name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
        if (!lock && (name.find(".tmp") != std::string::npos || name.find(".old") != std::string::npos ||
                      name.rfind("__db.", 0) == 0)) {
            left.push_back(name);
        }
    }
    return left;
}

TEST_F(AccountProcesses, CacheFilesAreRootsAndOnlyRootReadsTheHashes) {
    ASSERT_NO_FATAL_FAILURE(BuildAllCaches());
    const struct {
        const char *path;
        unsigned mode;
    } files[] = {
        {"/tmp/.db.user.name.0844", 0644},  {"/tmp/.db.user.misc.0844", 0644},  {"/tmp/.db.user.shadow.0844", 0600},
        {"/tmp/.db.user.smb.0844", 0600},   {"/tmp/.db.user.uid.0844", 0644},   {"/tmp/.db.group.name.0844", 0644},
        {"/tmp/.db.group.id.0844", 0644},   {"/tmp/.db.group.desc.0844", 0644}, {"/tmp/.db.vexashare.0844", 0644},
    };
    // Each cache file must belong to root, with exactly the mode listed: 0600 for the shadow and
    // Samba caches and 0644 for the rest.
    for (const auto &f : files) {
        struct stat st;
        ASSERT_EQ(0, stat(f.path, &st)) << f.path;
        EXPECT_EQ(0u, st.st_uid) << f.path;
        EXPECT_EQ(f.mode, st.st_mode & 07777) << f.path;
    }
    // Another user gets what the flat files would give it: the passwd,
    // group and share fields, never a shadow line or a hash.
    EXPECT_EQ(0, AsUnprivileged([] {
        for (const char *secret : {"/tmp/.db.user.shadow.0844", "/tmp/.db.user.smb.0844"}) {
            // The open must fail for both secret caches. If either opens, the child ends with code
            // 1.
            if (open(secret, O_RDONLY) >= 0) return 1;
        }
        if (open("/tmp/.db.user.name.0844", O_RDWR) >= 0) return 2;
        VEXAUSER *user = nullptr;
        if (VEXAUserGet("zoe", &user) != 0) return 3;
        const bool fields = user->uid == 1026 && std::strcmp(user->szHome, "/var/services/homes/zoe") == 0 &&
                            user->szPasswd[0] == '\0';
        std::free(user);
        if (!fields) return 4;
        char lm[33], nt[33];
        if (VEXAUserGetSmbPasswd("zoe", lm, 33, nt, 33) != -1 || VLIBErrGet() != ERR_PERMISSION_DENIED) return 5;
        if (StaffMembers() != "zoe,alice") return 6;
        VEXASHARE *share = nullptr;
        if (VEXAShareGet("data", &share) != 0) return 7;
        std::free(share);
        // Nor does it change them.
        if (SetGeneration(9) != -1 || VLIBErrGet() != ERR_PERMISSION_DENIED) return 8;
        VEXAGROUP *group = nullptr;
        const char *members[] = {"zoe", nullptr};
        if (VEXAGroupAlloc2(&group, "crew", -1, members) != 0) return 9;
        const int created = VEXAGroupSet(nullptr, group);
        std::free(group);
        if (created != -1 || VLIBErrGet() != ERR_PERMISSION_DENIED) return 10;
        return 0;
    }));
    // Root still reads generation 0 afterwards, so nothing the other user attempted changed zoe.
    EXPECT_EQ("$1$gen$0 0", ZoeAsRead());
}

TEST_F(AccountProcesses, ProcessOfAnotherUserNeverTouchesTheCaches) {
    // As on the appliance: only root reads the files of password hashes.
    ASSERT_EQ(0, chmod("/etc/shadow", 0600));
    ASSERT_EQ(0, chmod("/usr/vexa/etc/private", 0700));
    struct Case {
        const char *what;
        bool removeCaches;
        int result;     // of every read in the other user's process
        int code;       // its error code on failure
    } cases[] = {
        // The caches are read as they are: the other user may not rebuild.
        {"flat files changed", false, 0, 0},
        {"caches missing", true, -1, ERR_PERMISSION_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        accounttest::RemoveCaches();
        ASSERT_NO_FATAL_FAILURE(BuildAllCaches());
        ASSERT_EQ(0, RewriteZoeShadow("$1$gen$5", false));
        ASSERT_EQ(0, ChangeStaff());
        ASSERT_EQ(0, AddExtraShare());
        if (c.removeCaches) accounttest::RemoveCaches();
        // With the caches present, the flat files are newer than the caches. With the caches
        // removed, every path reads "missing". Either way the snapshot includes times, modes and
        // owners.
        const std::string before = Identity(AllCaches(), true);
        EXPECT_EQ(0, AsUnprivileged([&c] {
            VEXAUSER *user = nullptr;
            int result = VEXAUserGet("zoe", &user);
            // On success the uid is checked, and on failure the error code of the case.
            const bool userOk = result == c.result && (result == 0 ? user->uid == 1026 : VLIBErrGet() == c.code);
            std::free(user);
            if (!userOk) return 1;
            VEXAGROUP *group = nullptr;
            result = VEXAGroupGet("staff", &group);
            // A second member in staff means the other user read the cache as it was before
            // ChangeStaff, which left alice alone in staff.
            const bool groupOk = result == c.result && (result == 0 ? group->ppszMember[1] != nullptr : VLIBErrGet() == c.code);
            std::free(group);
            if (!groupOk) return 2;
            VEXASHARE *share = nullptr;
            result = VEXAShareGet("data", &share);
            std::free(share);
            if (result != c.result || (result != 0 && VLIBErrGet() != c.code)) return 3;
            return 0;
        }));
        // The very same files, not even written to.
        EXPECT_EQ(before, Identity(AllCaches(), true));
        // Root rebuilds them.
        EXPECT_EQ("$1$gen$5 0", ZoeAsRead());
        EXPECT_EQ("alice", StaffMembers());
        EXPECT_EQ("/volume1/extra", ExtraShare());
    }
}

TEST_F(AccountProcesses, CacheFileOfAnotherOwnerIsNotTrusted) {
    ASSERT_EQ(0, SetGeneration(0));
    // Another user holds a cache file of its own, with a hash of its choice.
    ASSERT_EQ(0, chown("/tmp/.db.user.shadow.0844", kUnprivileged, kUnprivileged));
    EXPECT_EQ(0, AsUnprivileged([] {
        // VEXABDbOpen checks neither the owner nor the mode, so the file's owner can write a line
        // of its choosing. The key is "ZOE" with its NUL, and the value also includes its
        // terminating NUL.
        VEXABDb *db = VEXABDbOpen("/tmp/.db.user.shadow.0844", O_RDWR, 0);
        if (!db) return 1;
        const char line[] = "zoe:$1$evil$0:19000:0:99999:7:::";
        const int result = VEXABDbSet(db, "ZOE", 4, line, sizeof(line));
        VEXABDbClose(db);
        return result == 0 ? 0 : 2;
    }));
    // Root's read refuses the file of another owner, removes it and builds the set anew, so the
    // hash stays generation 0.
    EXPECT_EQ("$1$gen$0 0", ZoeAsRead());
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/.db.user.shadow.0844", &st));
    // The rebuilt file is root's again, created with mode 0600.
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(AccountProcesses, RebuildWhoseRenameFailsLeavesTheCacheAsItWas) {
    struct Case {
        const char *what;
        const char *failing; // the cache path a rename onto fails
        const std::vector<std::string> *files;
        int dup;              // of the first file
        std::function<int()> change;
        std::function<std::string()> read;
        const char *before, *after;
    } cases[] = {
        {"user set, first file", "/tmp/.db.user.name.0844", &kUserCaches, 0,
         [] { return RewriteZoeShadow("$1$gen$5", false); }, ZoeAsRead, "$1$gen$0 0", "$1$gen$5 0"},
        {"user set, third file", "/tmp/.db.user.shadow.0844", &kUserCaches, 0,
         [] { return RewriteZoeShadow("$1$gen$5", false); }, ZoeAsRead, "$1$gen$0 0", "$1$gen$5 0"},
        {"group set", "/tmp/.db.group.name.0844", &kGroupCaches, 0, ChangeStaff, StaffMembers, "zoe,alice", "alice"},
        {"share database", "/tmp/.db.vexashare.0844", &kShareCache, 0, AddExtraShare, ExtraShare, "not found",
         "/volume1/extra"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        accounttest::RemoveCaches();
        ASSERT_NO_FATAL_FAILURE(BuildAllCaches());
        ASSERT_EQ(c.before, c.read());
        // Only the inodes are compared here, because whether the files get replaced is all this
        // check is about.
        const std::string before = Identity(*c.files, false);
        ASSERT_EQ(0, c.change());
        boardtest::SetKernelState("fault.rename", std::string(c.failing) + " 1"); // EPERM
        // The rebuild fails: the cache is read as it was.
        EXPECT_EQ(c.before, c.read());
        boardtest::ClearKernelState("fault.rename");
        // The same inodes stand under every path, so no file of the set was replaced.
        EXPECT_EQ(before, Identity(*c.files, false));
        // The kept cache does not carry the deprecated mark, so the processes holding it keep
        // using it.
        EXPECT_EQ(0, MarkOf(c.files->front(), c.dup));
        // The failed rebuild leaves no temporary, old or "__db." creation file in /tmp.
        EXPECT_EQ(std::vector<std::string>{}, Leftovers());
        // The next call rebuilds it.
        EXPECT_EQ(c.after, c.read());
    }
}

TEST_F(AccountProcesses, GroupRenameAfterAFailedShareRebuildKeepsAnOutsideEdit) {
    // In one round the share cache still cannot be replaced when the group is renamed; in the
    // other, renames work again by then.
    for (const bool stillFailing : {false, true}) {
        SCOPED_TRACE(stillFailing ? "renames of the cache still fail" : "renames work again");
        accounttest::RemoveCaches();
        accounttest::WriteSmbConf("[data]\n\tpath=/volume1/data\n\twrite list=@staff\n");
        boardtest::WriteFile("/etc/group", "users:x:100:zoe\nstaff:x:65540:zoe,alice\n");
        ASSERT_NO_FATAL_FAILURE(BuildAllCaches());
        // Another program adds a share; the cache cannot be replaced.
        ASSERT_EQ(0, AddExtraShare());
        boardtest::SetKernelState("fault.rename", "/tmp/.db.vexashare.0844 1");
        // The read tries to rebuild the share database for the new share. The rename fails, so the
        // old cache without "extra" is read.
        EXPECT_EQ("not found", ExtraShare());
        if (!stillFailing) boardtest::ClearKernelState("fault.rename");
        VEXAGROUP *crew = nullptr;
        const char *members[] = {"zoe", "alice", nullptr};
        ASSERT_EQ(0, VEXAGroupAlloc2(&crew, "crew", 65540, members));
        // Renaming staff to crew must also rewrite the write list of the share data in smb.conf.
        const int renamed = VEXAGroupSet("staff", crew);
        std::free(crew);
        boardtest::ClearKernelState("fault.rename");
        const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
        // In both rounds, the share added by the other program must still be in smb.conf.
        EXPECT_NE(std::string::npos, conf.find("[extra]\n")) << conf;
        if (stillFailing) {
            // The share step fails rather than write the stale cache back.
            EXPECT_EQ(-1, renamed);
            EXPECT_NE(std::string::npos, conf.find("write list=@staff\n")) << conf;
        } else {
            EXPECT_EQ(0, renamed) << std::hex << VLIBErrGet();
            // The write list naming @staff is expected to come out exactly as
            // "nobody,@crew,nobody".
            EXPECT_NE(std::string::npos, conf.find("write list=nobody,@crew,nobody\n")) << conf;
            EXPECT_EQ("/volume1/extra", ExtraShare());
        }
    }
}

// zoe as this process reads her, with her privilege.
std::string ZoeWithPrivilege() {
    std::string seen = ZoeAsRead();
    VEXAUSER *user = nullptr;
    // A failed read adds " ?" instead of the privilege. With zoe's privilege 2, the result reads
    // "$1$gen$0 0 2".
    if (VEXAUserGet("zoe", &user) != 0) return seen + " ?";
    seen += " " + std::to_string(user->privilege);
    std::free(user);
    return seen;
}

// The description line of "staff" in the group cache.
std::string StaffDescription() {
    VEXAGROUPDB *set = VEXAGroupDBOpen();
    if (!set) return "VEXAGroupDBOpen failed";
    void *buffer = nullptr;
    int cb = 0;
    std::string line = "not found";
    // The description cache is read directly with the upper-case key "STAFF" and its NUL, 6 bytes.
    // strnlen keeps the copy within the cb bytes returned.
    if (VEXABDbGet(set->pGRPDesc, "STAFF", 6, &buffer, &cb) == 0) {
        line.assign(static_cast<char *>(buffer), strnlen(static_cast<char *>(buffer), cb));
    }
    std::free(buffer);
    VEXAGroupDBClose(set);
    return line;
}

TEST_F(AccountProcesses, FlatFileThatCannotBeReadFailsTheBuildAndKeepsTheCache) {
    const struct {
        const char *file;
        const char *step; // the build step that fails
    } cases[] = {
        {"/etc/shadow", "UserDBGetLineBuild() failed!"},
        {"/usr/vexa/etc/private/smbpasswd", "UserDBGetLineBuild() failed!"},
        // The identifier counter is read from it first.
        {"/etc/vexauser.conf", "UserDBNextUidBuild() failed!"},
        {"/etc/group_desc", "GroupDBGetLineBuild() failed!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        accounttest::RemoveCaches();
        // This file gives the uid counter line and zoe's privilege 2. The group_desc file gives
        // staff its description, so both survivals can be checked below.
        boardtest::WriteFile("/etc/vexauser.conf", "#$_@UID__INDEX@_$1030$\nzoe:2:zoe@example.com\n");
        boardtest::WriteFile("/etc/group_desc", "staff:The staff\n");
        ASSERT_NO_FATAL_FAILURE(BuildAllCaches());
        ASSERT_EQ("$1$gen$0 0 2", ZoeWithPrivilege());
        ASSERT_EQ("staff:The staff", StaffDescription());
        // The file changes and belongs to another user for a while: a
        // process that may not override file modes cannot read it.
        struct stat st;
        // The stat saves the mode so it can be restored after the file is handed back to root.
        ASSERT_EQ(0, stat(c.file, &st));
        accounttest::SetMtime(c.file, 1000000);
        ASSERT_EQ(0, chown(c.file, kUnprivileged, kUnprivileged));
        ASSERT_EQ(0, chmod(c.file, 0600));
        boardtest::SyslogClear();
        // The reads in the child may fail. Only what they log and what they leave in the caches
        // matter, so the child always exits 0.
        EXPECT_EQ(0, AsRootWithoutFileOverride([] {
            VEXAUSER *user = nullptr;
            VEXAUserGet("zoe", &user);
            std::free(user);
            VEXAGROUP *group = nullptr;
            VEXAGroupGet("staff", &group);
            std::free(group);
            return 0;
        }));
        // The file is handed back to root with its old mode. It keeps the changed time, so later
        // reads rebuild from content that did not change.
        ASSERT_EQ(0, chown(c.file, 0, 0));
        ASSERT_EQ(0, chmod(c.file, st.st_mode & 07777));
        bool logged = false;
        // The error logged by the failing build step must name the step listed for the file.
        for (const std::string &line : boardtest::SyslogMessages(LOG_ERR)) {
            logged = logged || line.find(c.step) != std::string::npos;
        }
        EXPECT_TRUE(logged) << c.step;
        // The cache was not replaced by an empty one stamped current.
        EXPECT_EQ("$1$gen$0 0 2", ZoeWithPrivilege());
        EXPECT_EQ("staff:The staff", StaffDescription());
    }
}

// Every line of a flat file has its field count, and every account is
// there: the file is one whole version.
void ExpectWhole(const std::string &path, size_t fields, size_t lines, size_t skip = 0) {
    // Fields are counted as colons plus one. For example, "zoe:$1$gen$0:19000:0:99999:7:::" has 8
    // colons, so 9 fields. The first skip lines count toward the total but are not checked.
    const auto all = accounttest::Lines(boardtest::ReadFile(path));
    ASSERT_EQ(lines + skip, all.size()) << path;
    for (size_t i = skip; i < all.size(); ++i) {
        size_t count = 1;
        for (char c : all[i]) count += c == ':';
        EXPECT_EQ(fields, count) << path << ": " << all[i];
    }
}

TEST_F(AccountProcesses, DumpKilledHalfWayLeavesWholeFiles) {
    ASSERT_EQ(0, SetGeneration(0));
    for (int round = 0; round < 12 / kScale; ++round) {
        // The writer stores generations 1 to 9 and then 0, over and over, until it is killed; it
        // exits 1 only if a write fails.
        const pid_t writer = Spawn([] {
            for (int i = 1;; ++i) {
                if (SetGeneration(i % 10) != 0) return 1;
            }
        });
        // The kill lands at a different point in each round: 2000 µs in round 0, 9919 µs in round
        // 1, and 3676 µs in round 4, where 2000 + 31676 % 30000 = 3676.
        usleep(static_cast<useconds_t>(2000 + (round * 7919) % 30000));
        kill(writer, SIGKILL);
        // 128 plus SIGKILL's 9 shows the child was killed rather than ending on its own.
        EXPECT_EQ(128 + SIGKILL, Wait(writer));
        ExpectWhole("/etc/passwd", 7, 4);
        ExpectWhole("/etc/shadow", 9, 4);
        ExpectWhole("/usr/vexa/etc/private/smbpasswd", 7, 4);
        ExpectWhole("/etc/vexauser.conf", 3, 4, 2);
        VEXAUSER *user = nullptr;
        // After each kill, a read must still succeed. On failure, the error code is printed in
        // hex.
        EXPECT_EQ(0, VEXAUserGet("zoe", &user)) << std::hex << VLIBErrGet();
        std::free(user);
    }
}

TEST_F(AccountProcesses, TenThousandAccountsAndTwoThousandGroups) {
    const int users = 10000 / kScale, groups = 2000 / kScale;
    std::string passwd = "root:x:0:0::/root:/bin/sh\n", shadow, misc, smb, group;
    shadow = "root:$1$r$r:1:0:99999:7:::\n";
    // Written in reverse identifier order: the dump puts them in order.
    for (int i = users - 1; i >= 0; --i) {
        const std::string name = "user" + std::to_string(i);
        const std::string uid = std::to_string(1100 + i);
        passwd += name + ":x:" + uid + ":100::/var/services/homes/" + name + ":/bin/sh\n";
        shadow += name + ":$1$s$" + std::to_string(i) + ":19000:0:99999:7:::\n";
        misc += name + ":0:" + name + "@example.com\n";
        smb += name + ":" + uid + ":" + Repeat('A', 32) + ":" + Repeat('B', 32) + ":[U          ]:LCT-5F000000:\n";
    }
    // Group i has gid 70000 + i and the members user i and user i + 1. The last group's second
    // member still exists, because there are more users than groups.
    for (int i = 0; i < groups; ++i) {
        group += "group" + std::to_string(i) + ":x:" + std::to_string(70000 + i) + ":user" + std::to_string(i) +
                 ",user" + std::to_string(i + 1) + "\n";
    }
    boardtest::WriteFile("/etc/passwd", passwd);
    boardtest::WriteFile("/etc/shadow", shadow);
    boardtest::WriteFile("/etc/vexauser.conf", misc);
    boardtest::WriteFile("/usr/vexa/etc/private/smbpasswd", smb);
    boardtest::WriteFile("/etc/group", group);

    // Steps of 997 sample users 0, 997, …, 9970. The name is given in upper case, and the test
    // expects the lookup to find "user<i>" anyway.
    for (int i = 0; i < users; i += 997) {
        VEXAUSER *user = nullptr;
        ASSERT_EQ(0, VEXAUserGet(("USER" + std::to_string(i)).c_str(), &user)) << i;
        EXPECT_EQ(1100 + i, user->uid);
        EXPECT_STREQ(("$1$s$" + std::to_string(i)).c_str(), user->szPasswd);
        ASSERT_EQ(0, VEXAUserGetByUid(1100 + i, &user));
        EXPECT_STREQ(("user" + std::to_string(i)).c_str(), user->szName);
        std::free(user);
    }
    // The expected total is the generated accounts alone, one fewer than the lines of /etc/passwd,
    // which also holds root.
    EXPECT_EQ(users, VEXAUserTotalNum(AUTH_LOCAL));
    VEXAGROUP *g = nullptr;
    ASSERT_EQ(0, VEXAGroupGet(("group" + std::to_string(groups - 1)).c_str(), &g));
    EXPECT_STREQ(("user" + std::to_string(groups - 1)).c_str(), g->ppszMember[0]);

    // This assertion passes only when SetGeneration fails.
    ASSERT_EQ(0, SetGeneration(0) == 0 ? -1 : 0); // zoe does not exist here
    VEXAUSER *target = nullptr;
    ASSERT_EQ(0, VEXAUserAlloc(&target, "user5", nullptr, -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0));
    const char *c[] = {"$1$x$new"}, *l[] = {"C"}, *n[] = {"D"};
    // Storing user5's password writes the flat files back out, which the line checks below read.
    ASSERT_EQ(0, VEXAUserSetPasswd(&target, c, l, n, 1));
    std::free(target);
    const auto lines = accounttest::Lines(boardtest::ReadFile("/etc/passwd"));
    ASSERT_EQ(static_cast<size_t>(users + 1), lines.size());
    // The second line is user0 with uid 1100, although user0 was written last, and the last line
    // is the highest generated user.
    EXPECT_EQ(0u, lines[1].rfind("user0:x:1100:", 0));
    EXPECT_EQ(0u, lines.back().rfind("user" + std::to_string(users - 1) + ":", 0));

    // Setting the last group under its own name writes /etc/group back out.
    ASSERT_EQ(0, VEXAGroupSet(g->szName, g));
    std::free(g);
    const auto groupLines = accounttest::Lines(boardtest::ReadFile("/etc/group"));
    // The file is expected to hold one line more than the groups written, with group0 and its
    // members on the second line.
    ASSERT_EQ(static_cast<size_t>(groups + 1), groupLines.size());
    EXPECT_EQ("group0:x:70000:user0,user1", groupLines[1]);
}

} // namespace
