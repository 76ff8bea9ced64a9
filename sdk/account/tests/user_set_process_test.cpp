// Account changes between processes: several processes creating and
// renaming accounts at once, and a process killed at every commit point of
// a call (each rename of a file into place), after which every flat file
// is whole and the next call succeeds. The rsync daemon's start script is a
// recording stand-in in this board.
#include "account_fixture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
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
    constexpr int kRounds = 6 / kScale;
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
        children.push_back(Spawn([p] {
            const std::string me = "p" + std::to_string(p);
            for (int r = 0; r < kRounds; ++r) {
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
        for (int r = 0; r + 1 < kRounds; ++r) expected.insert(me + "v" + std::to_string(r));
        expected.insert(me + "u" + std::to_string(kRounds - 1));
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

// The board before each chained rename: alice (uid 1030) is denied the
// share and is a member of the system group wheel; carol (uid 1032) may
// write to it and is in the user group staff; both are confined to their
// FTP folders and have home folders. The call renames alice to alicia
// and carol to alice.
constexpr const char *kCrypt = "$1$salt$abcdefghijklmnopqrstuv";
constexpr const char *kSmbHashes = ":0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:";

void WriteChainState() {
    accounttest::RemoveCaches();
    for (const char *record : {"/etc/vexa_user.replace", "/etc/vexa_group.replace", "/etc/vexa_user.rename"}) {
        unlink(record);
    }
    accounttest::WriteUserFiles({{"root", 0}, {"admin", 1024}, {"alice", 1030}, {"bob", 1031}, {"carol", 1032}},
                                "#$_@UID__INDEX@_$1032$\n");
    boardtest::WriteFile("/etc/group", "root:x:0:\nwheel:x:10:alice\nstaff:x:65540:carol,bob\n");
    boardtest::WriteFile("/etc/group_desc", "staff:the staff\n");
    accounttest::WriteSmbConf("[homes]\n\tpath=/volume1/homes\n"
                              "[data]\n\tpath=/volume1/data\n\tinvalid users=alice\n\twrite list=carol,bob\n");
    mkdir("/volume1", 0755);
    mkdir("/volume1/homes", 0755);
    std::error_code ignored;
    for (const char *name : {"alice", "alicia", "carol"}) {
        std::filesystem::remove_all(std::string("/volume1/homes/") + name, ignored);
    }
    for (const char *name : {"alice", "carol"}) {
        const std::string folder = std::string("/volume1/homes/") + name;
        mkdir(folder.c_str(), 0755);
        boardtest::WriteFile(folder + "/notes", std::string(name) + "'s notes\n");
    }
    boardtest::WriteFile(kChroot, "alice\ncarol\n");
}

// The chained renames, with the stored crypt string as the password: the
// hashes stay as they were.
int ChainCall() { return SetList({{"alice", "alicia"}, {"carol", "alice"}}, kCrypt); }

// The members of a group line of "/etc/group" (without "nobody").
std::set<std::string> Members(const std::string &group) {
    std::set<std::string> members;
    const std::string line = LineOf("/etc/group", group);
    const std::string list = line.substr(line.rfind(':') + 1);
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start && list.substr(start, comma - start) != "nobody") members.insert(list.substr(start, comma - start));
        start = comma + 1;
    }
    return members;
}

// The names of a share list line of smb.conf ("\t<key>=nobody,...,nobody").
std::set<std::string> ShareList(const std::string &key) {
    const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
    const size_t at = conf.find("\t" + key + "=");
    if (at == std::string::npos) return {"missing " + key};
    const size_t start = at + key.size() + 2;
    const std::string list = conf.substr(start, conf.find('\n', start) - start);
    std::set<std::string> names;
    for (size_t from = 0; from <= list.size();) {
        const size_t comma = std::min(list.find(',', from), list.size());
        if (comma > from && list.substr(from, comma - from) != "nobody") names.insert(list.substr(from, comma - from));
        from = comma + 1;
    }
    return names;
}

// The name passwd gives an identifier, or "".
std::string NameOf(int uid) {
    for (const std::string &line : accounttest::Lines(boardtest::ReadFile("/etc/passwd"))) {
        if (line.find(":x:" + std::to_string(uid) + ":") != std::string::npos) return line.substr(0, line.find(':'));
    }
    return "";
}

// Checks the board after a cut chained rename and the next call: each of
// the two accounts under one name (old or new) in every flat file with
// its hashes, readable through the library, and that name, not another,
// in the lists, groups and folders of the account.
void ExpectChainWhole(const std::string &cut) {
    const std::string former = NameOf(1030), latter = NameOf(1032);
    SCOPED_TRACE(cut + ": uid 1030 is [" + former + "], uid 1032 is [" + latter + "]");
    ASSERT_TRUE(former == "alice" || former == "alicia");
    ASSERT_TRUE(latter == "carol" || latter == "alice");
    ASSERT_NE(former, latter);
    for (const auto &[name, uid] : {std::pair{former, 1030}, std::pair{latter, 1032}}) {
        const std::string shadow = LineOf("/etc/shadow", name);
        EXPECT_EQ(0u, shadow.find(name + ":" + kCrypt + ":")) << shadow;
        EXPECT_EQ(":0:99999:7:::", shadow.substr(shadow.find(':', name.size() + std::strlen(kCrypt) + 2))) << shadow;
        EXPECT_EQ(0u, LineOf("/usr/vexa/etc/private/smbpasswd", name).find(name + ":" + std::to_string(uid) + kSmbHashes));
        EXPECT_EQ(name + ":0:", LineOf("/etc/vexauser.conf", name));
        VEXAUSER *user = nullptr;
        ASSERT_EQ(0, VEXAUserGet(name.c_str(), &user)) << name;
        EXPECT_EQ(uid, user->uid);
        EXPECT_STREQ(kCrypt, user->szPasswd);
        std::free(user);
        char lm[33], nt[33];
        ASSERT_EQ(0, VEXAUserGetSmbPasswd(name.c_str(), lm, sizeof(lm), nt, sizeof(nt))) << name;
        EXPECT_STREQ("FEDCBA9876543210FEDCBA9876543210", nt);
    }
    for (const char *old : {"carol", "alicia"}) {
        if (old != former && old != latter) {
            EXPECT_EQ("", LineOf("/etc/passwd", old));
        }
    }
    EXPECT_EQ(std::set<std::string>{former}, ShareList("invalid users"));
    EXPECT_EQ((std::set<std::string>{latter, "bob"}), ShareList("write list"));
    EXPECT_EQ(std::set<std::string>{former}, Members("wheel"));
    EXPECT_EQ((std::set<std::string>{latter, "bob"}), Members("staff"));
    EXPECT_EQ("staff:the staff\n", boardtest::ReadFile("/etc/group_desc"));
    const std::vector<std::string> chroot = Names(kChroot, 1);
    EXPECT_EQ((std::set<std::string>{former, latter}), std::set<std::string>(chroot.begin(), chroot.end()));
    EXPECT_EQ(2u, chroot.size());
    EXPECT_EQ("alice's notes\n", boardtest::ReadFile("/volume1/homes/" + former + "/notes"));
    EXPECT_EQ("carol's notes\n", boardtest::ReadFile("/volume1/homes/" + latter + "/notes"));
    // Nothing of the change is left pending.
    for (const char *record : {"/etc/vexa_user.replace", "/etc/vexa_group.replace", "/etc/vexa_user.rename"}) {
        EXPECT_FALSE(boardtest::FileExists(record)) << record;
    }
}

// A chained rename cut at each of its file renames (the commit points of
// the flat files, the records and the propagation): the next call, itself
// cut at its first rename or not, after a boot that emptied the caches or
// not, completes or undoes it, and nothing is lost. The uncut call is the
// last case of each table.
TEST_F(UserSetProcesses, ChainedRenameCutAtEveryRenameIsCompletedByTheNextCall) {
    struct Next {
        const char *name;
        int cut;   // 0: not cut
        bool boot; // the caches in /tmp are gone, as after a boot
    };
    const Next nexts[] = {{"next call", 0, false},
                          {"next call cut at its first rename, then again", 1, false},
                          {"next call after a boot", 0, true}};
    for (const Next &next : nexts) {
        int killed = 0;
        for (int k = 1;; k += kScale) {
            WriteChainState();
            boardtest::SetKernelState("fault.kill", "rename " + std::to_string(k));
            const int status = Wait(Spawn([] {
                setpgid(0, 0); // the plan kills this child's group only
                return ChainCall();
            }));
            boardtest::ClearKernelState("fault.kill");
            const std::string cut = std::string(next.name) + ", call cut at rename " + std::to_string(k);
            if (status != 0) {
                ASSERT_EQ(128 + SIGKILL, status) << cut;
                ++killed;
                if (next.boot) accounttest::RemoveCaches();
                if (next.cut != 0) {
                    boardtest::SetKernelState("fault.kill", "rename " + std::to_string(next.cut));
                    Wait(Spawn([] {
                        setpgid(0, 0);
                        return SetList({{"", "early"}});
                    }));
                    boardtest::ClearKernelState("fault.kill");
                }
                ASSERT_EQ(0, Wait(Spawn([] { return SetList({{"", "next"}}); }))) << cut;
                EXPECT_NE("", LineOf("/etc/shadow", "next")) << cut;
            }
            ExpectChainWhole(status == 0 ? "uncut call" : cut);
            if (status == 0) break; // the call made fewer renames than k
        }
        EXPECT_GE(killed * kScale, 10) << next.name;
    }
}

} // namespace
