// Every file the library writes for another program of the appliance, read
// by the Debian program that reads it there: passwd, shadow and group by
// pwck, grpck and PAM (pam_unix through pamtester), smb.conf by testparm
// and smbd, smbpasswd by pdbedit and smbd (with smbclient logging in),
// rsyncd.conf and rsyncd.secrets by the rsync daemon, the test mail by an
// SMTP server with login and STARTTLS (aiosmtpd). The board holds 500
// generated accounts; the accounts made here carry blanks, dots, letters
// outside ASCII, the longest names allowed and passwords in several
// scripts. The tests run in order and build on one another's accounts.
#include "eventsetting_scenario.h"
#include "peer_support.h"
#include "smtp_sink_run.h"

#include "board_test.h"
#include "migrate/config_migration.h"
#include "migrate/service_migration.h"
#include "vexa.h"

#include <json/reader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::UnorderedElementsAreArray;

constexpr const char *kSmbConf = "/usr/vexa/etc/smb.conf";
constexpr const char *kSmbPasswd = "/usr/vexa/etc/private/smbpasswd";
constexpr int kGenerated = 500;

// The accounts made here: name and password.
struct Named {
    std::string name;
    std::string password;
};

std::string Repeat(const std::string &text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

const std::vector<Named> &Made() {
    static const std::vector<Named> made = {
        {"bob smith", "P\xC3\xA4sswort 1"},                                       // Latin
        {"j.doe", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C-2"},           // Cyrillic
        {"J\xC3\xBCrgen Gro\xC3\x9F", "\xCE\xBA\xCF\x89\xCE\xB4\xCE\xB9\xCE\xBA\xCF\x8C\xCF\x82 3"}, // Greek
        {Repeat("\xCE\xB1", 64), "\xE5\xAF\x86\xE7\xA0\x81\xE5\x9B\x9B"},          // 64 Greek letters; CJK
        {Repeat("L", 64), "p\xF0\x9F\x98\x80ss 5"},                                // 64 letters; an emoji
        {Repeat("\xE6\x9D\xB1", 51), "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9 6"},        // 51 CJK (the most that fit); Arabic
    };
    return made;
}

std::string GeneratedPassword(int i) { return "pw " + std::to_string(i) + "-\xC3\xA9"; }

using UserPtr = std::unique_ptr<VEXAUSER, void (*)(void *)>;

UserPtr Record(const std::string &name, const std::string &password) {
    VEXAUSER *user = nullptr;
    if (VEXAUserAlloc(&user, name.c_str(), password.c_str(), -1, -1, "made here", nullptr, nullptr, 0, "", 0) != 0)
        return {nullptr, std::free};
    return {user, std::free};
}

// One VEXAUserSetList call: (old name or "" for a new account, new name,
// password).
struct Change {
    std::string oldName, name, password;
};
int SetList(const std::vector<Change> &changes) {
    std::vector<UserPtr> records;
    std::vector<VEXAUSER *> users;
    std::vector<const char *> olds;
    for (const Change &c : changes) {
        records.push_back(Record(c.name, c.password));
        if (!records.back()) return -1;
        users.push_back(records.back().get());
        olds.push_back(c.oldName.empty() ? nullptr : c.oldName.c_str());
    }
    return VEXAUserSetList(olds.data(), users.data(), static_cast<int>(users.size()));
}

int SetGroup(const char *oldName, const std::string &name, const std::vector<std::string> &members) {
    std::vector<const char *> list;
    for (const auto &m : members) list.push_back(m.c_str());
    list.push_back(nullptr);
    VEXAGROUP *group = nullptr;
    if (VEXAGroupAlloc2(&group, name.c_str(), -1, list.data()) != 0) return -1;
    if (oldName) {
        VEXAGROUP *old = nullptr;
        if (VEXAGroupGet(oldName, &old) != 0) return -1;
        group->gid = old->gid;
        std::free(old);
    }
    const int result = VEXAGroupSet(oldName, group);
    std::free(group);
    return result;
}

// Deletes one account or group the way the account pages do: from the
// cache, then the flat files written from it.
void DeleteUser(const std::string &name) {
    ASSERT_EQ(0, VLIBFileLock(LOCK_PASSWD | LOCK_EXCLUSIVE_NB, 5));
    VEXAUSERDB *db = VEXAUserDBOpen();
    ASSERT_NE(nullptr, db);
    char key[493];
    ASSERT_GT(VLIBUnicodeUTF8StrUpper(name.c_str(), key, sizeof key), 0);
    EXPECT_EQ(0, VEXAUserDBDelete(db, key, static_cast<int>(std::strlen(key) + 1))) << std::hex << VLIBErrGet();
    EXPECT_EQ(0, VEXAUserDBDump(db));
    VEXAUserDBClose(db);
    VLIBFileUnlock(LOCK_PASSWD);
}

void DeleteGroup(const std::string &name) {
    ASSERT_EQ(0, VLIBFileLock(LOCK_GROUP | LOCK_EXCLUSIVE_NB, 5));
    VEXAGROUPDB *db = VEXAGroupDBOpen();
    ASSERT_NE(nullptr, db);
    char key[129];
    ASSERT_GT(VLIBUnicodeUTF8StrUpper(name.c_str(), key, sizeof key), 0);
    EXPECT_EQ(0, VEXAGroupDBDelete(db, key, static_cast<int>(std::strlen(key) + 1))) << std::hex << VLIBErrGet();
    EXPECT_EQ(0, VEXAGroupDBDump(db));
    VEXAGroupDBClose(db);
    VLIBFileUnlock(LOCK_GROUP);
}

// ---- pwck, grpck and PAM ------------------------------------------------------

// What Debian's checkers say that the appliance means: a name with a blank
// or of more than 32 bytes (the appliance allows both; the C library's
// lookups read them), and the group file's identifier index line (the C
// library's lookups skip it). Besides, this board has no homes share and no
// csh: the checkers miss home folders and the shell.
bool ExpectedObjection(const std::string &line) {
    static const std::regex name("invalid (user|group) name '(.*)'(: use --badname to ignore)?");
    static const std::regex board("user '.*': (directory '.*' does not exist|program '/bin/csh' does not exist)");
    std::smatch m;
    if (std::regex_match(line, m, name)) {
        const std::string n = m[2];
        return n.find(' ') != std::string::npos || n.size() > 32;
    }
    return line == "pwck: no changes" || line == "grpck: no changes" || std::regex_match(line, board);
}

void ExpectCheckersFindNothingElse(const std::string &alsoKnown = "") {
    for (const auto &args : std::vector<std::vector<std::string>>{{"/usr/sbin/pwck", "-r", "/etc/passwd", "/etc/shadow"},
                                                                  {"/usr/sbin/grpck", "-r", "/etc/group"}}) {
        const peer::Result r = peer::Run(args);
        std::vector<std::string> lines;
        std::istringstream text(r.out);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "invalid group file entry" && i + 1 < lines.size() &&
                lines[i + 1].rfind("delete line '#$_@GID__INDEX@_$", 0) == 0) {
                ++i;
                continue;
            }
            EXPECT_TRUE(ExpectedObjection(lines[i]) || lines[i] == alsoKnown) << args[0] << ": " << lines[i];
        }
    }
}

// pam_unix through a service of the board's own.
void WritePamService() {
    mkdir("/etc/pam.d", 0755);
    boardtest::WriteFile("/etc/pam.d/vexapeer", "auth required pam_unix.so\naccount required pam_unix.so\n");
}

bool PamAccepts(const std::string &name, const std::string &password) {
    const peer::Result r =
        peer::Run({"/usr/bin/pamtester", "vexapeer", name, "authenticate", "acct_mgmt"}, password + "\n");
    return r.status == 0;
}

class Peers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The appliance's guest account, which Samba needs and the group
        // file's member lists name.
        boardtest::WriteFile("/etc/passwd", boardtest::ReadFile("/etc/passwd") +
                                                "nobody:x:65534:100:nobody:/nonexistent:/usr/sbin/nologin\n");
        boardtest::WriteFile("/etc/shadow", boardtest::ReadFile("/etc/shadow") + "nobody:*:19000:0:99999:7:::\n");
        // The mail submission group, which the backup accounts join.
        boardtest::WriteFile("/etc/group", boardtest::ReadFile("/etc/group") + "smmsp:x:25:admin\n");
        // The generated accounts get passwords of their own (a password
        // change of 500 accounts in one call).
        std::vector<Change> changes;
        for (int i = 0; i < kGenerated; ++i) {
            const std::string name = "user" + std::to_string(i);
            changes.push_back({name, name, GeneratedPassword(i)});
        }
        ASSERT_EQ(0, SetList(changes)) << std::hex << VLIBErrGet();
        std::vector<Change> made;
        for (const Named &n : Made()) made.push_back({"", n.name, n.password});
        ASSERT_EQ(0, SetList(made)) << std::hex << VLIBErrGet();
        ASSERT_EQ(0, SetGroup(nullptr, "my crew", {"bob smith", Made()[2].name, "user7"}));
        ASSERT_EQ(0, SetGroup(nullptr, "gr\xC3\xBCne", {"j.doe", Made()[5].name}));
    }
};

// ---- Accounts -----------------------------------------------------------------

TEST_F(Peers, PasswordCheckersAndPamAcceptTheAccounts) {
    PEER_NEEDS("/usr/sbin/pwck");
    PEER_NEEDS("/usr/bin/pamtester");
    WritePamService();
    ExpectCheckersFindNothingElse();
    for (const Named &n : Made()) {
        EXPECT_TRUE(PamAccepts(n.name, n.password)) << n.name;
        EXPECT_FALSE(PamAccepts(n.name, n.password + "x")) << n.name;
    }
    for (int i = 0; i < kGenerated; ++i) {
        EXPECT_TRUE(PamAccepts("user" + std::to_string(i), GeneratedPassword(i))) << i;
    }
    EXPECT_FALSE(PamAccepts("user1", GeneratedPassword(2)));

    // Renames (one of letter case alone), a password change, a deletion,
    // a group renamed and one deleted.
    ASSERT_EQ(0, SetList({{"bob smith", "Bob Smith", Made()[0].password},
                          {"j.doe", "jane doe", Made()[1].password},
                          {"user3", "user3", "n\xC3\xA9w pass"}}));
    DeleteUser("user400");
    ASSERT_EQ(0, SetGroup("my crew", "our crew", {"Bob Smith", "user7"}));
    DeleteGroup("gr\xC3\xBCne");
    ExpectCheckersFindNothingElse();
    EXPECT_TRUE(PamAccepts("Bob Smith", Made()[0].password));
    EXPECT_FALSE(PamAccepts("bob smith", Made()[0].password));
    EXPECT_TRUE(PamAccepts("jane doe", Made()[1].password));
    EXPECT_FALSE(PamAccepts("j.doe", Made()[1].password));
    EXPECT_TRUE(PamAccepts("user3", "n\xC3\xA9w pass"));
    EXPECT_FALSE(PamAccepts("user3", GeneratedPassword(3)));
    EXPECT_FALSE(PamAccepts("user400", GeneratedPassword(400)));
}

// ---- Samba ----------------------------------------------------------------------

// The global section: Samba's own files in the board's /tmp, the accounts
// from the appliance's Samba password file, the loopback only.
const char *const kGlobal = "[global]\n"
                            "\tworkgroup = HOME\n"
                            "\tsecurity = user\n"
                            "\tserver role = standalone server\n"
                            "\tpassdb backend = smbpasswd:/usr/vexa/etc/private/smbpasswd\n"
                            "\tmap to guest = never\n"
                            "\tinterfaces = lo\n"
                            "\tbind interfaces only = yes\n"
                            "\tsmb ports = 445\n"
                            "\tpid directory = /tmp/samba\n"
                            "\tlock directory = /tmp/samba\n"
                            "\tstate directory = /tmp/samba\n"
                            "\tcache directory = /tmp/samba\n"
                            "\tprivate dir = /tmp/samba\n"
                            "\tncalrpc dir = /tmp/samba/ncalrpc\n"
                            "\tlog file = /tmp/samba/log\n"
                            "\tload printers = no\n"
                            "\tdisable spoolss = yes\n"
                            "\tprintcap name = /dev/null\n";

// Section name to (key to value) as testparm prints the configuration.
using Sections = std::map<std::string, std::map<std::string, std::string>>;

Sections Testparm(std::string *all) {
    const peer::Result r = peer::Run({"/usr/bin/testparm", "-s", kSmbConf});
    *all = r.out;
    EXPECT_EQ(0, r.status) << r.out;
    Sections sections;
    std::string current;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            sections[current];
        } else if (!current.empty() && !line.empty() && line[0] == '\t') {
            const size_t eq = line.find(" = ");
            if (eq != std::string::npos) sections[current][line.substr(1, eq - 1)] = line.substr(eq + 3);
        }
    }
    return sections;
}

std::vector<std::string> Items(const Sections &sections, const std::string &share, const std::string &key) {
    const auto s = sections.find(share);
    if (s == sections.end()) return {"(no share " + share + ")"};
    const auto v = s->second.find(key);
    return v == s->second.end() ? std::vector<std::string>{} : peer::TestparmItems(v->second);
}

std::vector<std::string> WithNobody(std::vector<std::string> items) {
    items.insert(items.begin(), "nobody");
    items.push_back("nobody");
    return items;
}

// The shares of the Samba test: lists with names that hold blanks, in the
// form an older firmware wrote (plain) and in the quoted form, groups with
// "@" and a name outside ASCII.
void WriteShares() {
    mkdir("/tmp/samba", 0755);
    mkdir("/volume1/data", 0777);
    mkdir("/volume1/closed", 0777);
    boardtest::WriteFile("/volume1/data/hello.txt", "hello\n");
    boardtest::WriteFile(kSmbConf, std::string(kGlobal) +
                                       "[data]\n"
                                       "\tcomment=\"Data\"\n"
                                       "\tpath=/volume1/data\n"
                                       "\tinvalid users=nobody,jane doe,user9,nobody\n"
                                       "\twrite list=nobody,\"Bob Smith\",@our crew,user1,nobody\n"
                                       "\tread list=nobody,jane doe,user9," + Made()[4].name + "," +
                                       Made()[3].name + ",nobody\n"
                                       "\tguest ok=no\n"
                                       "\twriteable=no\n"
                                       "[closed]\n"
                                       "\tpath=/volume1/closed\n"
                                       "\tinvalid users=nobody,@users,nobody\n"
                                       "\tguest ok=no\n"
                                       "\twriteable=no\n");
}

TEST_F(Peers, TestparmReadsTheListsTheLibraryMeans) {
    PEER_NEEDS("/usr/bin/testparm");
    WriteShares();
    // A rename rewrites the lists that name the account: the file is
    // written again from the share records.
    ASSERT_EQ(0, SetList({{"user1", "user one", GeneratedPassword(1)}}));
    const std::string conf = boardtest::ReadFile(kSmbConf);
    std::string out;
    const Sections sections = Testparm(&out);
    EXPECT_NE(std::string::npos, out.find("Loaded services file OK.")) << out;
    for (const char *bad : {"Unknown parameter", "Ignoring unknown parameter", "ERROR", "Error"}) {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            // The appliance's own switch for its FTP server.
            if (line.find(bad) != std::string::npos && line.find("ftp write only") == std::string::npos)
                ADD_FAILURE() << line << "\n" << conf;
        }
    }
    EXPECT_THAT(Items(sections, "data", "invalid users"), UnorderedElementsAreArray(WithNobody({"jane doe", "user9"})))
        << conf;
    EXPECT_THAT(Items(sections, "data", "write list"),
                UnorderedElementsAreArray(WithNobody({"Bob Smith", "@our crew", "user one"})))
        << conf;
    const std::vector<std::string> readers = {"jane doe", "user9", Made()[4].name, Made()[3].name};
    EXPECT_THAT(Items(sections, "data", "read list"), UnorderedElementsAreArray(WithNobody(readers))) << conf;
    std::vector<std::string> valid = readers;
    valid.insert(valid.end(), {"Bob Smith", "@our crew", "user one"});
    EXPECT_THAT(Items(sections, "data", "valid users"), UnorderedElementsAreArray(WithNobody(valid))) << conf;
    EXPECT_THAT(Items(sections, "closed", "invalid users"), UnorderedElementsAreArray(WithNobody({"@users"})))
        << conf;
}

TEST_F(Peers, PdbeditReadsEveryAccountWithItsNtHash) {
    PEER_NEEDS("/usr/bin/pdbedit");
    mkdir("/tmp/samba", 0755);
    std::map<std::string, std::string> passwords;
    for (int i = 0; i < kGenerated; ++i) passwords["user" + std::to_string(i)] = GeneratedPassword(i);
    passwords.erase("user1");
    passwords["user one"] = GeneratedPassword(1);
    passwords.erase("user400");
    passwords["user3"] = "n\xC3\xA9w pass";
    for (const Named &n : Made()) passwords[n.name] = n.password;
    passwords.erase("bob smith");
    passwords.erase("j.doe");
    passwords["Bob Smith"] = Made()[0].password;
    passwords["jane doe"] = Made()[1].password;

    // What the library wrote: name to NT hash; every line within what
    // Samba reads whole.
    std::map<std::string, std::string> written;
    std::istringstream file(boardtest::ReadFile(kSmbPasswd));
    std::string line;
    while (std::getline(file, line)) {
        EXPECT_LE(line.size(), 254u) << line;
        const size_t colon = line.find(':');
        written[line.substr(0, colon)] = line.substr(colon + 1).substr(line.substr(colon + 1).find(':') + 34, 32);
    }
    const peer::Result r = peer::Run({"/usr/bin/pdbedit", "-s", kSmbConf, "-b", std::string("smbpasswd:") + kSmbPasswd,
                                      "-L", "-w"});
    EXPECT_EQ(0, r.status) << r.out;
    std::map<std::string, std::string> read;
    std::istringstream lines(r.out);
    while (std::getline(lines, line)) {
        // name:uid:LM:NT:flags:LCT (the names hold no colon)
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, ':')) fields.push_back(field);
        if (fields.size() >= 4 && fields[3].size() == 32) read[fields[0]] = fields[3];
    }
    EXPECT_EQ(written.size(), read.size());
    for (const auto &[name, nt] : written) {
        EXPECT_EQ(nt, read[name]) << name;
        const auto password = passwords.find(name);
        if (password == passwords.end()) continue; // admin, guest: not made here
        EXPECT_EQ(peer::NtHash(password->second), nt) << name;
        passwords.erase(password);
    }
    EXPECT_TRUE(passwords.empty()) << passwords.size() << " accounts missing, " << passwords.begin()->first;
}

TEST_F(Peers, SmbdLogsInTheAccountsAndRefusesTheDenyList) {
    PEER_NEEDS("/usr/sbin/smbd");
    PEER_NEEDS("/usr/bin/smbclient");
    mkdir("/tmp/samba", 0755);
    mkdir("/tmp/samba/ncalrpc", 0755);
    peer::Server smbd({"/usr/sbin/smbd", "--foreground", "--no-process-group", "--debug-stdout", "-d", "1", "-s",
                       kSmbConf},
                      "/tmp/samba/smbd.out");
    ASSERT_TRUE(smbd.WaitForPort(445)) << smbd.Log();
    auto list = [](const std::string &share, const std::string &user, const std::string &password) {
        return peer::Run({"/usr/bin/smbclient", "-s", kSmbConf, "//127.0.0.1/" + share, "-U", user, "-c", "ls"}, "",
                         {"PASSWD=" + password});
    };
    // A name with a blank in the write list, an emoji password (a
    // surrogate pair in its NT hash), a name of 64 letters.
    for (const auto &[user, password] : std::vector<std::pair<std::string, std::string>>{
             {"Bob Smith", Made()[0].password}, {Made()[4].name, Made()[4].password},
             {Made()[3].name, Made()[3].password}}) {
        const peer::Result r = list("data", user, password);
        EXPECT_EQ(0, r.status) << user << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find("hello.txt")) << user << ": " << r.out;
    }
    const peer::Result wrong = list("data", "Bob Smith", "wrong");
    EXPECT_NE(0, wrong.status);
    EXPECT_NE(std::string::npos, wrong.out.find("NT_STATUS_LOGON_FAILURE")) << wrong.out;
    // In the deny list (and in the read list): the login succeeds, the
    // share refuses.
    for (const auto &[user, password] : std::vector<std::pair<std::string, std::string>>{
             {"jane doe", Made()[1].password}, {"user9", GeneratedPassword(9)}}) {
        const peer::Result r = list("data", user, password);
        EXPECT_NE(0, r.status) << user << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find("NT_STATUS_ACCESS_DENIED")) << user << ": " << r.out;
    }
    const peer::Result group = list("closed", "Bob Smith", Made()[0].password);
    EXPECT_NE(std::string::npos, group.out.find("NT_STATUS_ACCESS_DENIED")) << group.out;
}

// ---- rsync ------------------------------------------------------------------

std::string Credential(const std::string &name) {
    std::istringstream lines(boardtest::ReadFile(SZF_RSYNCD_SECRETS));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
    }
    return "";
}

peer::Result RsyncCopy(const std::string &user, const std::string &credential, const std::string &file) {
    return peer::Run({"/usr/bin/rsync", file, "rsync://" + user + "@127.0.0.1:873/NetBackup/"}, "",
                     {"RSYNC_PASSWORD=" + credential});
}

TEST_F(Peers, RsyncDaemonTakesTheNetworkBackupAccounts) {
    PEER_NEEDS("/usr/bin/rsync");
    mkdir("/var/services", 0755);
    mkdir("/var/services/NetBackup", 0755);
    boardtest::WriteFile(SZF_RSYNCD_CONF, "uid = root\n"
                                          "gid = root\n"
                                          "use chroot = no\n"
                                          "pid file = /tmp/rsyncd.pid\n"
                                          "lock file = /tmp/rsyncd.lock\n"
                                          "[NetBackup]\n"
                                          "\tpath = /var/services/NetBackup\n"
                                          "\tread only = no\n");
    unlink(SZF_RSYNCD_SECRETS);
    boardtest::SyslogClear();
    // A new account "rsync" and a new password of "admin" ("root" there).
    ASSERT_EQ(0, SetList({{"", "rsync", "r\xC3\xBC sync pw"}, {"admin", "admin", "admin pw"}}));
    peer::Server daemon({"/usr/bin/rsync", "--daemon", "--no-detach", "--config=" SZF_RSYNCD_CONF,
                         "--address=127.0.0.1", "--port=873"},
                        "/tmp/rsyncd.out");
    ASSERT_TRUE(daemon.WaitForPort(873)) << daemon.Log();
    boardtest::WriteFile("/tmp/backup-me", "to the server\n");
    const std::string rsyncCredential = Credential("rsync"), rootCredential = Credential("root");
    ASSERT_NE("", rsyncCredential) << boardtest::ReadFile(SZF_RSYNCD_CONF);
    ASSERT_NE("", rootCredential);
    peer::Result r = RsyncCopy("rsync", rsyncCredential, "/tmp/backup-me");
    EXPECT_EQ(0, r.status) << r.out << boardtest::ReadFile(SZF_RSYNCD_CONF);
    EXPECT_EQ("to the server\n", boardtest::ReadFile("/var/services/NetBackup/backup-me"));
    EXPECT_EQ(0, RsyncCopy("root", rootCredential, "/tmp/backup-me").status);
    EXPECT_EQ(5, RsyncCopy("rsync", rootCredential, "/tmp/backup-me").status);
    EXPECT_EQ(5, RsyncCopy("rsync", "wrong", "/tmp/backup-me").status);

    // A rename between the backup names (letter case): the old name is
    // refused, the new one takes the credential.
    ASSERT_EQ(0, SetList({{"rsync", "RSYNC", "r\xC3\xBC sync pw"}}));
    EXPECT_EQ(5, RsyncCopy("rsync", Credential("RSYNC"), "/tmp/backup-me").status);
    r = RsyncCopy("RSYNC", Credential("RSYNC"), "/tmp/backup-me");
    EXPECT_EQ(0, r.status) << r.out;
    // Renamed to a name that is no backup account: removed from the server.
    const std::string last = Credential("RSYNC");
    ASSERT_EQ(0, SetList({{"RSYNC", "backup keeper", "r\xC3\xBC sync pw"}}));
    EXPECT_EQ(5, RsyncCopy("RSYNC", last, "/tmp/backup-me").status);
    EXPECT_EQ(0, RsyncCopy("root", rootCredential, "/tmp/backup-me").status);
}

// ---- Mail -------------------------------------------------------------------

TEST_F(Peers, TestMailReachesARealSmtpServerThroughStartTlsAndLogin) {
    PEER_NEEDS("/usr/bin/python3");
    if (peer::Run({"/usr/bin/python3", "-c", "import aiosmtpd"}).status != 0) {
#ifdef VEXA_PEERS_REQUIRED
        FAIL() << "python3-aiosmtpd is missing: scripts/setup.sh installs it";
#else
        GTEST_SKIP() << "python3-aiosmtpd is not installed on this host";
#endif
    }
    cgi::Reset();
    // A certificate for the loopback address that the board trusts.
    mkdir("/tmp/smtp", 0700);
    boardtest::WriteFile("/tmp/smtp/req.cnf", "[req]\ndistinguished_name = dn\n[dn]\n");
    ASSERT_EQ(0, peer::Run({"/usr/bin/openssl", "req", "-config", "/tmp/smtp/req.cnf", "-x509", "-newkey", "ec",
                            "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "/tmp/smtp/key.pem",
                            "-out", "/tmp/smtp/cert.pem", "-days", "1", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1"})
                     .status);
    mkdir("/etc/ssl", 0755);
    mkdir("/etc/ssl/certs", 0755);
    {
        std::ofstream(peers::kCaBundle, std::ios::app) << boardtest::ReadFile("/tmp/smtp/cert.pem");
    }
    peer::Server server({"/usr/bin/python3", PEER_SMTP_SERVER, "2525", "watcher", "s3cret p\xC3\xA4ss",
                         "/tmp/smtp/cert.pem", "/tmp/smtp/key.pem", "/tmp/smtp/record"},
                        "/tmp/smtp/server.out");
    ASSERT_TRUE(server.WaitForPort(2525)) << server.Log();
    boardtest::WriteFile("/etc/vexainfo.conf", "mailserver=\"smtp.corp.example\"\nmailfrom=\"nas@corp.example\"\n");
    const cgi::Form form = {{"mail_opt", "2"},   {"smtp", "127.0.0.1"},  {"port", "2525"},
                            {"pri_email", "a@example.org"}, {"sec_email", "b@example.org"}, {"auth", "on"},
                            {"user", "watcher"}, {"pswd", "s3cret p\xC3\xA4ss"}, {"confirm_pswd", "s3cret p\xC3\xA4ss"},
                            {"ssl", "on"},      {"test_mail", "on"}};
    const cgi::Reply reply = cgi::Apply(form);
    EXPECT_EQ(200, reply.status) << reply.raw;
    // The server's record: one JSON object a line.
    std::vector<Json::Value> records;
    std::istringstream lines(boardtest::FileExists("/tmp/smtp/record") ? boardtest::ReadFile("/tmp/smtp/record") : "");
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream stream(line);
        ASSERT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << line;
        records.push_back(value);
    }
    ASSERT_EQ(2u, records.size()) << server.Log();
    EXPECT_EQ("auth", records[0]["kind"].asString());
    EXPECT_EQ("watcher", records[0]["login"].asString());
    EXPECT_TRUE(records[0]["accepted"].asBool());
    EXPECT_TRUE(records[0]["tls"].asBool());
    EXPECT_EQ("mail", records[1]["kind"].asString());
    EXPECT_EQ("nas@corp.example", records[1]["from"].asString());
    ASSERT_EQ(2u, records[1]["rcpt"].size());
    EXPECT_EQ("a@example.org", records[1]["rcpt"][0].asString());
    EXPECT_EQ("b@example.org", records[1]["rcpt"][1].asString());
    EXPECT_NE(std::string::npos, records[1]["data"].asString().find("Subject: Test mail from "));
}

// ---- After an update from an old installation -----------------------------------

// The board of an old installation (build 100): its accounts get crypt
// strings of known passwords, then the account migrations of an update
// run as the updater runs them; the migrated accounts and the copy of the
// user-made "ftp" log in with their old passwords.
TEST(OldInstall, MigratedAndCopiedAccountsPassTheCheckersAndPam) {
    PEER_NEEDS("/usr/sbin/pwck");
    PEER_NEEDS("/usr/bin/pamtester");
    const std::map<std::string, std::string> passwords = {
        {"admin", "admin old"}, {"anna", "anna's p\xC3\xA4sswort"}, {"ftp", "ftp shared"}};
    std::istringstream lines(boardtest::ReadFile("/etc/shadow"));
    std::string shadow, line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(':'));
        const auto p = passwords.find(name);
        if (p != passwords.end()) {
            peer::Result made = peer::Run({"/usr/bin/openssl", "passwd", "-1", "-salt", name, p->second});
            ASSERT_EQ(0, made.status) << made.out;
            made.out.pop_back();
            const size_t rest = line.find(':', name.size() + 1);
            line = name + ":" + made.out + line.substr(rest);
        }
        shadow += line + "\n";
    }
    boardtest::WriteFile("/etc/shadow", shadow);

    CheckAndUpdateSmmspGroup();
    ASSERT_EQ(0, UPDTAddSystemFtpAccounts());
    UPDTMigratePasswdHomes();
    UPDTCreateUserPrivilegeFile();
    UPDTAddMailServiceAccounts();

    WritePamService();
    // The system accounts of the FTP server get group 21 while the
    // user-made group "ftp" keeps its name: pwck misses group 21 (reported,
    // left as the migration makes it).
    ExpectCheckersFindNothingElse("user 'anonymous': no group 21");
    for (const auto &[name, password] : passwords) {
        EXPECT_TRUE(PamAccepts(name, password)) << name;
        EXPECT_FALSE(PamAccepts(name, password + "!")) << name;
    }
    EXPECT_TRUE(PamAccepts("ftp1", passwords.at("ftp")));
    EXPECT_FALSE(PamAccepts("ftp1", passwords.at("anna")));
}

} // namespace
