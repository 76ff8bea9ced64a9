// Account changes between processes: several processes creating and
// renaming accounts at once, and a process killed at every commit point of
// a call (each rename of a file into place), after which every flat file
// is whole and the next call succeeds. The rsync daemon's start script is a
// recording stand-in in this board.
#include "account_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

namespace {

using accounttest::Account;
using accounttest::Spawn;
using accounttest::Wait;

#ifdef VEXA_SANITIZE
constexpr int kScale = 2; // the sanitizers run a sample
#else
constexpr int kScale = 1;
#endif

constexpr const char *kAfpd = "/usr/vexa/etc/afpd.conf";
constexpr const char *kChroot = "/usr/vexa/etc/ftpchroot.conf";

// Every flat file a call may change.
const char *const kFlatFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/vexauser.conf",
                                  "/usr/vexa/etc/private/smbpasswd", "/etc/group", "/usr/vexa/etc/smb.conf",
                                  SZF_RSYNCD_CONF, SZF_RSYNCD_SECRETS, kChroot, kAfpd};

// Sets accounts through VEXAUserSetList: (old name or "", new name) pairs.
int SetList(const std::vector<std::pair<std::string, std::string>> &changes, const char *passwd = "pw") {
    std::vector<VEXAUSER *> users;
    std::vector<const char *> oldNames;
    for (const auto &[oldName, name] : changes) {
        VEXAUSER *user = nullptr;
        if (VEXAUserAlloc(&user, name.c_str(), passwd, -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0) != 0) {
            return -2;
        }
        users.push_back(user);
        oldNames.push_back(oldName.empty() ? nullptr : oldName.c_str());
    }
    const int result = VEXAUserSetList(oldNames.data(), users.data(), static_cast<int>(users.size()));
    for (VEXAUSER *user : users) std::free(user);
    return result;
}

// The names of a flat file's account lines (first field), in order.
std::vector<std::string> Names(const std::string &path, size_t fields) {
    std::vector<std::string> names;
    for (const std::string &line : accounttest::Lines(boardtest::ReadFile(path))) {
        if (line.empty() || line[0] == '#') continue;
        if (static_cast<size_t>(std::count(line.begin(), line.end(), ':')) + 1 != fields) return {"torn: " + line};
        names.push_back(line.substr(0, line.find(':')));
    }
    return names;
}

// The line of a flat file that begins with "name:", or "".
std::string LineOf(const std::string &path, const std::string &name) {
    for (const std::string &line : accounttest::Lines(boardtest::ReadFile(path))) {
        if (line.rfind(name + ":", 0) == 0) return line;
    }
    return "";
}

class UserSetProcesses : public ::testing::Test {
protected:
    void TearDown() override {
        boardtest::ClearKernelState("fault.kill");
        accounttest::RemoveCaches();
    }
};

TEST_F(UserSetProcesses, ConcurrentCreatesAndRenamesLoseNothing) {
    constexpr int kProcesses = 4;
    const int rounds = 6 / kScale;
    accounttest::RemoveCaches();
    // Two accounts of each process start in a group and a share list.
    std::vector<Account> accounts = {{"root", 0}, {"admin", 1024}};
    std::string members;
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < 2; ++k) {
            const std::string name = "m" + std::to_string(p) + "x" + std::to_string(k);
            accounts.emplace_back(name, 1100 + 2 * p + k);
            members += (members.empty() ? "" : ",") + name;
        }
    }
    accounttest::WriteUserFiles(accounts, "#$_@UID__INDEX@_$1107$\n");
    boardtest::WriteFile("/etc/group", "team:x:65540:" + members + "\n");
    boardtest::WriteFile("/etc/group_desc", "");
    accounttest::WriteSmbConf("[data]\n\tpath=/volume1/data\n\twrite list=" + members + "\n");

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(Spawn([p, rounds] {
            const std::string me = "p" + std::to_string(p);
            for (int r = 0; r < rounds; ++r) {
                // A new account each round; the one of the round before
                // renamed; the shared members renamed in the first rounds.
                std::vector<std::pair<std::string, std::string>> changes = {{"", me + "u" + std::to_string(r)}};
                if (r > 0) changes.emplace_back(me + "u" + std::to_string(r - 1), me + "v" + std::to_string(r - 1));
                if (r < 2) {
                    const std::string member = "m" + std::to_string(p) + "x" + std::to_string(r);
                    changes.emplace_back(member, member + "new");
                }
                if (SetList(changes) != 0) {
                    fprintf(stderr, "%s round %d: vexaerr=0x%04X\n", me.c_str(), r, VLIBErrGet());
                    return 1;
                }
            }
            return 0;
        }));
    }
    for (pid_t pid : children) EXPECT_EQ(0, Wait(pid));

    std::multiset<std::string> expected = {"root", "admin"};
    for (int p = 0; p < kProcesses; ++p) {
        const std::string me = "p" + std::to_string(p);
        for (int r = 0; r + 1 < rounds; ++r) expected.insert(me + "v" + std::to_string(r));
        expected.insert(me + "u" + std::to_string(rounds - 1));
        for (int k = 0; k < 2; ++k) expected.insert("m" + std::to_string(p) + "x" + std::to_string(k) + "new");
    }
    for (const auto &[path, fields] : std::vector<std::pair<std::string, size_t>>{
             {"/etc/passwd", 7}, {"/etc/shadow", 9}, {"/usr/vexa/etc/private/smbpasswd", 7}}) {
        const std::vector<std::string> names = Names(path, fields);
        EXPECT_EQ(expected, std::multiset<std::string>(names.begin(), names.end())) << path;
    }
    // Distinct identifiers, the counter at the highest, the caches as the
    // flat files.
    std::set<int> uids;
    int highest = 0;
    for (const std::string &line : accounttest::Lines(boardtest::ReadFile("/etc/passwd"))) {
        const std::string name = line.substr(0, line.find(':'));
        const int uid = std::stoi(line.substr(line.find(":x:") + 3));
        EXPECT_TRUE(uids.insert(uid).second) << line;
        highest = std::max(highest, uid);
        VEXAUSER *user = nullptr;
        ASSERT_EQ(0, VEXAUserGet(name.c_str(), &user)) << name;
        EXPECT_EQ(uid, user->uid) << name;
        std::free(user);
    }
    EXPECT_EQ(0u, boardtest::ReadFile("/etc/vexauser.conf").find("#$_@UID__INDEX@_$" + std::to_string(highest) + "$\n"));
    EXPECT_EQ(static_cast<int>(expected.size()) - 1, VEXAUserTotalNum(AUTH_LOCAL)); // root is not listed
    // No rename lost in the group or the share list.
    VEXAGROUP *team = nullptr;
    ASSERT_EQ(0, VEXAGroupGet("team", &team));
    std::set<std::string> teamMembers;
    for (char **m = team->ppszMember; *m; ++m) teamMembers.insert(*m);
    std::free(team);
    VEXASHARE *data = nullptr;
    ASSERT_EQ(0, VEXAShareGet("data", &data));
    const std::string writers = std::string(",") + data->szRWList + ",";
    std::free(data);
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < 2; ++k) {
            const std::string name = "m" + std::to_string(p) + "x" + std::to_string(k) + "new";
            EXPECT_EQ(1u, teamMembers.count(name)) << name;
            EXPECT_NE(std::string::npos, writers.find("," + name + ",")) << writers;
        }
    }
    EXPECT_EQ(static_cast<size_t>(2 * kProcesses), teamMembers.size());
}

// The board before each interrupted call: alice, the guest account, a
// share, a group, the home share, the AFP, rsync and FTP files.
void WriteStartState() {
    accounttest::RemoveCaches();
    accounttest::WriteUserFiles({{"root", 0}, {"admin", 1024}, {"guest", 1025}, {"alice", 1030}, {"bob", 1031}},
                                "#$_@UID__INDEX@_$1031$\n");
    boardtest::WriteFile("/etc/group", "root:x:0:\nsmmsp:x:25:admin\nstaff:x:65540:alice,bob\n");
    boardtest::WriteFile("/etc/group_desc", "");
    accounttest::WriteSmbConf("[homes]\n\tpath=/volume1/homes\n"
                              "[data]\n\tpath=/volume1/data\n\tinvalid users=alice\n\twrite list=alice,bob\n"
                              "\tread list=ALICE\n");
    mkdir("/volume1", 0755);
    mkdir("/volume1/homes", 0755);
    rename("/volume1/homes/rsync", "/volume1/homes/alice");
    mkdir("/volume1/homes/alice", 0755);
    boardtest::WriteFile(kAfpd, "- -uamlist uams_dhx.so,uams_noguest.so\n");
    boardtest::WriteFile(kChroot, "alice\ncarol\n");
    boardtest::WriteFile(SZF_RSYNCD_CONF, "[NetBackup]\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n");
    boardtest::WriteFile(SZF_RSYNCD_SECRETS, "root:Cred-Root|cm9vdA==\n");
    chmod(SZF_RSYNCD_SECRETS, 0640);
}

// The interrupted call: alice renamed to an rsync server account and the
// guest given an empty password, which changes every flat file.
int InterruptedCall() { return SetList({{"alice", "rsync"}, {"guest", "guest"}}, ""); }

std::map<std::string, std::string> FlatFiles() {
    std::map<std::string, std::string> texts;
    for (const char *path : kFlatFiles) texts[path] = boardtest::ReadFile(path);
    return texts;
}

TEST_F(UserSetProcesses, KilledAtAnyCommitPointLeavesWholeFilesAndTheNextCallSucceeds) {
    WriteStartState();
    const auto before = FlatFiles();
    ASSERT_EQ(0, Wait(Spawn(InterruptedCall)));
    const auto after = FlatFiles();
    // The account files (their lines carry the time of the change) and the
    // group file (rewritten twice in one call, for the members and for the
    // mail group): whole lines, and the account under one name.
    const std::map<std::string, size_t> accountFiles = {{"/etc/shadow", 9},
                                                        {"/usr/vexa/etc/private/smbpasswd", 7},
                                                        {"/etc/passwd", 7},
                                                        {"/etc/vexauser.conf", 3},
                                                        {"/etc/group", 4}};
    int killed = 0;
    for (int k = 1;; k += kScale) {
        WriteStartState();
        boardtest::ClearRecordedCommands();
        boardtest::SetKernelState("fault.kill", "rename " + std::to_string(k));
        const int status = Wait(Spawn([] {
            setpgid(0, 0); // the plan kills this child's group only
            return InterruptedCall();
        }));
        boardtest::ClearKernelState("fault.kill");
        if (status == 0) break; // the call made fewer renames than k
        ASSERT_EQ(128 + SIGKILL, status) << k;
        ++killed;
        for (const auto &[path, text] : FlatFiles()) {
            if (auto t = accountFiles.find(path); t != accountFiles.end()) {
                // Whole lines; the account (or the member) under exactly
                // one of its two names.
                std::vector<std::string> names = Names(path, t->second);
                EXPECT_EQ(t->second == 4 ? 3u : 5u, names.size()) << "rename " << k << ": " << path << "\n" << text;
                if (t->second == 4) {
                    const std::string staff = "," + LineOf(path, "staff").substr(std::strlen("staff:x:65540:")) + ",";
                    names = {staff.find(",alice,") != std::string::npos ? "alice" : "",
                             staff.find(",rsync,") != std::string::npos ? "rsync" : ""};
                }
                const bool old = std::find(names.begin(), names.end(), "alice") != names.end();
                const bool renamed = std::find(names.begin(), names.end(), "rsync") != names.end();
                EXPECT_TRUE(old != renamed) << "rename " << k << ": " << path << "\n" << text;
            } else {
                // Between its two rewrites the chroot list holds both names
                // (the renamed user is never left unconfined).
                const bool between = path == kChroot && text == "alice\ncarol\nrsync\n";
                EXPECT_TRUE(text == before.at(path) || text == after.at(path) || between) << "rename " << k << ": " << path
                                                                               << "\n" << text;
            }
        }
        // The next call goes through, and leaves whole files.
        EXPECT_EQ(0, Wait(Spawn([] { return SetList({{"", "next"}}); }))) << "rename " << k;
        for (const auto &[path, fields] : accountFiles) {
            if (fields == 4) continue;
            const std::vector<std::string> names = Names(path, fields);
            EXPECT_EQ(1, std::count(names.begin(), names.end(), "next")) << "rename " << k << ": " << path;
        }
    }
    // Every commit point of the call was a kill point.
    EXPECT_GE(killed * kScale, 12);
}

} // namespace
