// Account changes: creating, updating and renaming accounts, and every
// rename and new account carried into the share lists, group members,
// home folders, the AFP guest module, the rsync server's accounts, the
// mail group and the FTP chroot list; names and records that are refused.
// The rsync daemon's start script is a recording stand-in in this board.
#include "account_fixture.h"

#include <cctype>
#include <crypt.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/wait.h>

namespace {

using accounttest::Account;

constexpr const char *kHomes = "/volume1/homes";
constexpr const char *kAfpd = "/usr/vexa/etc/afpd.conf";
constexpr const char *kChroot = "/usr/vexa/etc/ftpchroot.conf";
constexpr const char *kPassword = "Secret-Pw-42";

const std::vector<const char *> kFlatFiles = {
    "/etc/passwd", "/etc/shadow", "/etc/vexauser.conf", "/usr/vexa/etc/private/smbpasswd", "/etc/group",
    "/usr/vexa/etc/smb.conf", SZF_RSYNCD_CONF, SZF_RSYNCD_SECRETS, kChroot, kAfpd};

using UserPtr = std::unique_ptr<VEXAUSER, void (*)(void *)>;

// Builds a record with a fixed description and mail address. With the default uid of -1, the tests
// see the library hand out the next identifier (1033 after the index 1032 that SetUp writes). A
// failed allocation comes back as a null pointer. The deleter is std::free, the same call the
// tests use on every library record.
UserPtr Record(const char *name, const char *passwd = kPassword, int uid = -1) {
    VEXAUSER *user = nullptr;
    if (VEXAUserAlloc(&user, name, passwd, uid, -1, "a: desc", nullptr, nullptr, 0, "m@example.com", 0) != 0) {
        return {nullptr, std::free};
    }
    return {user, std::free};
}

// One account change; the error code when it failed, else 0.
int Set(const char *oldName, const char *name, const char *passwd = kPassword) {
    // The record is allocated under a fixed valid name and the caller's name is put in afterwards.
    // This way the name check the test wants to observe is the one in VEXAUserSet. -2 keeps an
    // allocation failure apart from the library's error codes.
    UserPtr user = Record("placeholder", passwd);
    if (!user) return -2;
    user->szName = const_cast<char *>(name); // any name, the empty one too
    // Returns the library's last error code rather than -1, so tests compare directly against the
    // ERR_ constants.
    return VEXAUserSet(oldName, user.get()) == 0 ? 0 : VLIBErrGet();
}

// The contents of every flat file an account change may touch.
std::vector<std::string> Snapshot() {
    std::vector<std::string> texts;
    // "-" stands for an absent file, so a file that appears or vanishes changes the snapshot even
    // when empty.
    for (const char *path : kFlatFiles) texts.push_back(boardtest::FileExists(path) ? boardtest::ReadFile(path) : "-");
    return texts;
}

// Returns the index-th colon-separated field, counting from 0: each loop step moves start past the
// next ':'. Example: Field("bob:1031:AB:CD:", 2) skips two colons and returns "AB".
std::string Field(const std::string &line, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = line.find(':', start) + 1;
    return line.substr(start, line.find(':', start) - start);
}

// The line of a flat file that begins with "name:", or "".
std::string LineOf(const std::string &path, const std::string &name) {
    for (const std::string &line : accounttest::Lines(boardtest::ReadFile(path))) {
        // rfind(prefix, 0) == 0 is a starts-with test. The trailing ':' keeps "bob" from matching
        // a line for "bobby". Only the first matching line is returned.
        if (line.rfind(name + ":", 0) == 0) return line;
    }
    return "";
}

bool Contains(const std::string &path, const std::string &text) {
    return boardtest::ReadFile(path).find(text) != std::string::npos;
}

std::vector<std::string> ScriptCalls() {
    std::vector<std::string> calls;
    for (const auto &words : boardtest::RecordedCommands()) {
        // Keeps only the recorded runs of the rsync start script and returns their first argument,
        // "" when it had none, so tests can compare against {"stop", "start"}.
        if (!words.empty() && words[0] == SZF_RSYNCD_SCRIPT) calls.push_back(words.size() > 1 ? words[1] : "");
    }
    return calls;
}

// The names of the FTP chroot list, in order.
std::vector<std::string> ChrootNames() {
    std::vector<std::string> names;
    // Blank and '#' lines are skipped, so the header line that SetUp writes never shows up among
    // the names.
    for (const std::string &line : accounttest::Lines(boardtest::ReadFile(kChroot))) {
        if (!line.empty() && line[0] != '#') names.push_back(line);
    }
    return names;
}

// Makes a directory and its missing parents.
void MakeDirs(const std::string &path) {
    // Each '/' after the leading one ends a parent prefix, and each prefix is created in turn.
    // mkdir errors such as an existing directory are ignored. For example, "/volume1/ho;mes"
    // creates "/volume1" and then the full path.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

class UserSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Caches are removed before the files are rewritten, so the library reads this board and
        // not an earlier test's. The uid index 1032 makes 1033 the next new identifier.
        accounttest::RemoveCaches();
        accounttest::WriteUserFiles({{"root", 0}, {"admin", 1024}, {"guest", 1025}, {"alice", 1030},
                                     {"bob", 1031}, {"rsync", 1032}},
                                    "#$_@UID__INDEX@_$1032$\n");
        // ALICE in staff and Alice in the write list use other cases than the account, which the
        // rename tests use to show that matching ignores case. rsync sits in the mail group smmsp.
        boardtest::WriteFile("/etc/group", "root:x:0:\n"
                                           "users:x:100:alice,bob\n"
                                           "smmsp:x:25:admin,rsync\n"
                                           "staff:x:65540:ALICE,bob\n"
                                           "crew:x:65541:alice\n");
        boardtest::WriteFile("/etc/group_desc", "");
        // The lists are padded with nobody and hold the group entry @staff. Rewritten lists keep
        // the padding and leave group entries alone.
        accounttest::WriteSmbConf(std::string("[homes]\n\tpath=") + kHomes + "\n"
                                  "[data]\n\tpath=/volume1/data\n"
                                  "\tinvalid users=nobody,alice,nobody\n"
                                  "\twrite list=nobody,@staff,Alice,bob,nobody\n"
                                  "\tread list=nobody,ALICE,nobody\n");
        std::error_code ignored;
        // Removes leftover home folders of earlier tests, so a moved folder can only come from
        // this test's call.
        std::filesystem::remove_all(kHomes, ignored);
        mkdir("/volume1", 0755);
        mkdir(kHomes, 0755);
        mkdir((std::string(kHomes) + "/alice").c_str(), 0700);
        boardtest::WriteFile(std::string(kHomes) + "/alice/notes", "alice's notes\n");
        // The guest module is uams_noguest.so. The guest's empty password tests expect it to
        // switch to uams_guest.so.
        boardtest::WriteFile(kAfpd, "- -tcp -noddp -uamlist uams_dhx.so,uams_noguest.so -nosavepassword\n");
        // The chroot list names carol, who has no account, and ALICE in another case than the
        // account.
        boardtest::WriteFile(kChroot, "# chrooted users\nALICE\ncarol\n");
        boardtest::WriteFile(SZF_RSYNCD_CONF, "[NetBackup]\npath = /var/services/NetBackup\n"
                                              "auth users = root,rsync\n"
                                              "secrets file = /etc/rsyncd.secrets\n");
        // Each line is name:credential|encoded text. TearDown searches the log for both credential
        // words. The group owner 25 matches the gid of smmsp.
        boardtest::WriteFile(SZF_RSYNCD_SECRETS, "root:Cred-Root|cm9vdA==\nrsync:Cred-Rsync|cnN5bmM=\n");
        chmod(SZF_RSYNCD_SECRETS, 0640);
        chown(SZF_RSYNCD_SECRETS, 0, 25);
        boardtest::SetKernelState("standin.snapshot." + std::string(SZF_RSYNCD_SCRIPT),
                                  std::string(SZF_RSYNCD_CONF) + " " + SZF_RSYNCD_SECRETS);
        // Clears commands and log so each test sees only what its own calls recorded.
        boardtest::ClearRecordedCommands();
        boardtest::SyslogClear();
    }
    void TearDown() override {
        // No password or credential ever reaches the log.
        for (const auto &record : boardtest::SyslogRecords()) {
            // Every log record of the test is checked for the password and both credential words.
            for (const char *secret : {kPassword, "Cred-Root", "Cred-Rsync"}) {
                EXPECT_EQ(std::string::npos, record.message.find(secret)) << record.message;
            }
        }
        accounttest::RemoveCaches();
    }
};

TEST_F(UserSetTest, NewAccountGetsEveryFlatFileLineAndItsHomeFolder) {
    ASSERT_EQ(0, Set(nullptr, "carol"));
    const std::string passwd = LineOf("/etc/passwd", "carol");
    // New accounts get gid 100, a home under /var/services/homes and /bin/csh. The description's
    // ':' does not survive into the field, which it would otherwise split.
    EXPECT_EQ("carol:x:1033:100:a;, desc:/var/services/homes/carol:/bin/csh", passwd);
    const std::string shadow = LineOf("/etc/shadow", "carol");
    // "carol:" is 6 bytes, so find(':', 6) lands on the colon after the crypt field. The rest is
    // the last-change day (seconds since the epoch / 86400) followed by 0:99999:7.
    EXPECT_EQ(shadow.substr(shadow.find(':', 6)), ":" + std::to_string(time(nullptr) / 86400) + ":0:99999:7:::");
    // crypt with the stored string as its setting gives that string back only if it is a hash of
    // kPassword.
    EXPECT_EQ(std::string(crypt(kPassword, Field(shadow, 1).c_str())), Field(shadow, 1));
    EXPECT_EQ("carol:0:m@example.com", LineOf("/etc/vexauser.conf", "carol"));
    const std::string smb = LineOf("/usr/vexa/etc/private/smbpasswd", "carol");
    unsigned char lm[16], nt[16];
    ASSERT_EQ(0, VEXAEncodingSmbLMHash(kPassword, lm, 16));
    ASSERT_EQ(0, VEXAEncodingSmbMD4Hash(kPassword, nt, 16));
    // 32 hex digits plus the terminator. Each snprintf writes two uppercase digits and a NUL,
    // which the next one overwrites.
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", lm[i]);
    EXPECT_EQ(hex, Field(smb, 2));
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", nt[i]);
    EXPECT_EQ(hex, Field(smb, 3));
    EXPECT_EQ(0u, smb.find("carol:1033:"));
    // The account flags field "[U          ]" is followed by the LCT- time field.
    EXPECT_NE(std::string::npos, smb.find(":[U          ]:LCT-"));
    // The index line stays first in vexauser.conf and now holds the new account's identifier.
    EXPECT_EQ(0u, boardtest::ReadFile("/etc/vexauser.conf").find("#$_@UID__INDEX@_$1033$\n"));
    // The created home folder is 0755 and owned by the new uid 1033 and gid 100.
    struct stat st {};
    ASSERT_EQ(0, stat((std::string(kHomes) + "/carol").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_EQ(1033u, st.st_uid);
    EXPECT_EQ(100u, st.st_gid);
    // Nothing to rename: the lists and the rsync daemon are left alone.
    EXPECT_TRUE(ScriptCalls().empty());
}

TEST_F(UserSetTest, UpdateKeepsHashesUnlessThePasswordChanges) {
    VEXAUSER *stored = nullptr;
    ASSERT_EQ(0, VEXAUserGet("bob", &stored));
    const std::string oldSmb = LineOf("/usr/vexa/etc/private/smbpasswd", "bob");
    // The stored crypt string passed back keeps the password and hashes.
    ASSERT_EQ(0, Set("bob", "bob", stored->szPasswd));
    // The crypt field is byte for byte the stored string that was passed in.
    EXPECT_EQ(std::string(stored->szPasswd), Field(LineOf("/etc/shadow", "bob"), 1));
    // Fields 2 and 3 of the Samba line (the LM and NT hashes) are compared together.
    EXPECT_EQ(Field(oldSmb, 2) + Field(oldSmb, 3),
              Field(LineOf("/usr/vexa/etc/private/smbpasswd", "bob"), 2) +
                  Field(LineOf("/usr/vexa/etc/private/smbpasswd", "bob"), 3));
    // The home field is the default on every update, the uid kept.
    EXPECT_EQ("bob:x:1031:100:a;, desc:/var/services/homes/bob:/bin/csh", LineOf("/etc/passwd", "bob"));
    // A new password: new crypt with the old salt, new hashes.
    ASSERT_EQ(0, Set("bob", "bob", "other"));
    const std::string crypted = Field(LineOf("/etc/shadow", "bob"), 1);
    // crypt takes the old crypt string as its setting, so a result equal to the stored field shows
    // the old salt was reused.
    EXPECT_EQ(std::string(crypt("other", stored->szPasswd)), crypted);
    EXPECT_NE(Field(oldSmb, 3), Field(LineOf("/usr/vexa/etc/private/smbpasswd", "bob"), 3));
    // Freed only here because stored->szPasswd served as the salt above.
    std::free(stored);
}

TEST_F(UserSetTest, OneRenameReachesEveryPlaceThatNamesTheAccount) {
    // alice takes the name of an rsync server account, so that the backup
    // accounts and the mail group follow; guest is set in the same call
    // with an empty password.
    ASSERT_EQ(0, Set("rsync", "rsyncer"));
    EXPECT_TRUE(Contains("/etc/group", "smmsp:x:25:admin\n"));
    EXPECT_EQ("", LineOf(SZF_RSYNCD_SECRETS, "rsync"));
    // Clears commands so ScriptCalls sees only the second call's script runs.
    boardtest::ClearRecordedCommands();
    UserPtr renamed = Record("rsync");
    UserPtr guest = Record("guest", "");
    const char *oldNames[] = {"alice", "guest"};
    VEXAUSER *users[] = {renamed.get(), guest.get()};
    // std::hex prints the error code in hex.
    ASSERT_EQ(0, VEXAUserSetList(oldNames, users, 2)) << std::hex << VLIBErrGet();
    // The library writes alice's identifier back into the record passed in.
    EXPECT_EQ(1030, renamed->uid);

    EXPECT_EQ("", LineOf("/etc/passwd", "alice"));
    EXPECT_EQ(0u, LineOf("/etc/passwd", "rsync").find("rsync:x:1030:100:"));
    for (const char *path : {"/etc/shadow", "/etc/vexauser.conf", "/usr/vexa/etc/private/smbpasswd"}) {
        EXPECT_NE("", LineOf(path, "rsync")) << path;
        EXPECT_EQ("", LineOf(path, "alice")) << path;
    }
    // Share lists: deny, read-write and read-only.
    const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
    // All three lists drop alice under any case (alice, Alice, ALICE) for rsync and keep their
    // nobody padding.
    EXPECT_NE(std::string::npos, conf.find("\tinvalid users=nobody,rsync,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\twrite list=nobody,@staff,rsync,bob,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\tread list=nobody,rsync,nobody\n")) << conf;
    // Group members, and the mail group.
    const std::string group = boardtest::ReadFile("/etc/group");
    // staff held "ALICE,bob" with no padding. Its rewritten line gains the padding around the
    // members.
    EXPECT_NE(std::string::npos, group.find("staff:x:65540:nobody,rsync,bob,nobody\n")) << group;
    EXPECT_NE(std::string::npos, group.find("crew:x:65541:nobody,rsync,nobody\n")) << group;
    // Taking the name of an rsync server account (listed in auth users) puts the account back into
    // the mail group.
    EXPECT_NE(std::string::npos, group.find("smmsp:x:25:admin,rsync\n")) << group;
    // The home folder moved with its contents.
    EXPECT_EQ("alice's notes\n", boardtest::ReadFile(std::string(kHomes) + "/rsync/notes"));
    EXPECT_FALSE(boardtest::FileExists(std::string(kHomes) + "/alice"));
    // The AFP guest module follows guest's empty password.
    EXPECT_EQ("- -tcp -noddp -uamlist uams_dhx.so,uams_guest.so -nosavepassword\n", boardtest::ReadFile(kAfpd));
    EXPECT_FALSE(boardtest::FileExists(std::string(kAfpd) + ".tmp"));
    // The rsync server account: its credential is the backup crypt of the
    // password and the scrambled password, which scrambles back.
    EXPECT_NE(std::string::npos, boardtest::ReadFile(SZF_RSYNCD_CONF).find("auth users = root,rsync\n"));
    const std::string secret = LineOf(SZF_RSYNCD_SECRETS, "rsync");
    char crypted[128];
    // The credential's first part must equal the backup crypt of the password, computed here the
    // same way.
    ASSERT_GT(VEXANetBkpCryptPass(kPassword, crypted, sizeof(crypted)), 0);
    ASSERT_EQ(0u, secret.find(std::string("rsync:") + crypted + "|")) << secret;
    const std::string encoded = secret.substr(secret.find('|') + 1);
    unsigned char scrambled[64];
    int cbScrambled = sizeof(scrambled);
    // Returns 1 on success. cbScrambled goes in as the buffer size and comes out as the decoded
    // length.
    ASSERT_EQ(1, VLIBBase64DecodeOneLine(encoded.c_str(), static_cast<int>(encoded.size()), scrambled, &cbScrambled));
    std::string text(reinterpret_cast<char *>(scrambled), static_cast<size_t>(cbScrambled));
    char plain[64];
    ASSERT_EQ(0, VEXAStrCrypt(text.c_str(), plain, sizeof(plain)));
    // Compares as many bytes as the scrambled text holds, so unscrambling keeps the length.
    EXPECT_EQ(kPassword, std::string(plain, text.size()));
    // The daemon was stopped while the files were as before, then started.
    ASSERT_EQ((std::vector<std::string>{"stop", "start"}), ScriptCalls());
    // The snapshot taken at the stop call lacks any rsync line, which shows the daemon was stopped
    // before the secrets file changed.
    auto atStop = boardtest::StandInSnapshot(0, SZF_RSYNCD_SECRETS);
    ASSERT_TRUE(atStop.has_value());
    EXPECT_EQ(std::string::npos, atStop->find("rsync:")) << *atStop;
    // The FTP chroot list holds the new name in place of the old one.
    EXPECT_EQ((std::vector<std::string>{"carol", "rsync"}), ChrootNames());
}

TEST_F(UserSetTest, LetterCaseChangeIsARename) {
    ASSERT_EQ(0, Set("alice", "Alice"));
    EXPECT_EQ(0u, LineOf("/etc/passwd", "Alice").find("Alice:x:1030:"));
    const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
    EXPECT_NE(std::string::npos, conf.find("\tinvalid users=nobody,Alice,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\twrite list=nobody,@staff,Alice,bob,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\tread list=nobody,Alice,nobody\n")) << conf;
    EXPECT_TRUE(Contains("/etc/group", "staff:x:65540:nobody,Alice,bob,nobody\n"));
    EXPECT_TRUE(Contains("/etc/group", "crew:x:65541:nobody,Alice,nobody\n"));
    EXPECT_EQ("alice's notes\n", boardtest::ReadFile(std::string(kHomes) + "/Alice/notes"));
    // The chroot list compares names ignoring case: its entry stays.
    EXPECT_EQ((std::vector<std::string>{"ALICE", "carol"}), ChrootNames());
}

TEST_F(UserSetTest, ChainedRenamesAreOneMappingInEveryList) {
    // alice becomes alicia and bob takes the name alice in one call; alice
    // is also in the system group wheel, both are confined to their FTP
    // folders.
    accounttest::RemoveCaches();
    // wheel is a system group, gid 10. The test needs its member renamed too.
    boardtest::WriteFile("/etc/group", "root:x:0:\nwheel:x:10:alice\nusers:x:100:alice,bob\n"
                                       "staff:x:65540:ALICE,bob\n");
    accounttest::WriteSmbConf(std::string("[homes]\n\tpath=") + kHomes + "\n"
                              "[data]\n\tpath=/volume1/data\n\tinvalid users=alice\n\twrite list=bob\n");
    // bob also gets a chroot entry and a home folder, since he takes alice's name.
    boardtest::WriteFile(kChroot, "alice\nbob\ncarol\n");
    mkdir((std::string(kHomes) + "/bob").c_str(), 0700);
    boardtest::WriteFile(std::string(kHomes) + "/bob/notes", "bob's notes\n");
    UserPtr first = Record("alicia"), second = Record("alice");
    const char *oldNames[] = {"alice", "bob"};
    VEXAUSER *users[] = {first.get(), second.get()};
    ASSERT_EQ(0, VEXAUserSetList(oldNames, users, 2)) << std::hex << VLIBErrGet();

    // alicia keeps alice's uid 1030 and the new alice keeps bob's 1031.
    EXPECT_EQ(0u, LineOf("/etc/passwd", "alicia").find("alicia:x:1030:"));
    EXPECT_EQ(0u, LineOf("/etc/passwd", "alice").find("alice:x:1031:"));
    const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
    EXPECT_NE(std::string::npos, conf.find("\tinvalid users=nobody,alicia,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\twrite list=nobody,alice,nobody\n")) << conf;
    // Every group that lists a renamed member, the system group too.
    EXPECT_TRUE(Contains("/etc/group", "wheel:x:10:alicia\n")) << boardtest::ReadFile("/etc/group");
    // "ALICE,bob" becomes "alicia,alice". The renames are one mapping applied at once, so bob's
    // new name alice is not mapped again to alicia.
    EXPECT_TRUE(Contains("/etc/group", "staff:x:65540:nobody,alicia,alice,nobody\n")) << boardtest::ReadFile("/etc/group");
    // Both stay confined: the names that stay, then the new names.
    EXPECT_EQ((std::vector<std::string>{"carol", "alicia", "alice"}), ChrootNames());
    EXPECT_EQ("alice's notes\n", boardtest::ReadFile(std::string(kHomes) + "/alicia/notes"));
    EXPECT_EQ("bob's notes\n", boardtest::ReadFile(std::string(kHomes) + "/alice/notes"));
    EXPECT_FALSE(boardtest::FileExists(std::string(kHomes) + "/bob"));
    // After a successful call none of the three record files remain.
    for (const char *record : {"/etc/vexa_user.replace", "/etc/vexa_group.replace", "/etc/vexa_user.rename"}) {
        EXPECT_FALSE(boardtest::FileExists(record)) << record;
    }
}

TEST_F(UserSetTest, RenameOntoAnExistingNameFailsAloneInItsCall) {
    UserPtr clash = Record("bob");
    UserPtr fresh = Record("dave");
    const char *oldNames[] = {"alice", nullptr};
    VEXAUSER *users[] = {clash.get(), fresh.get()};
    // The call returns 0 even though its first entry failed. dave is still created and takes 1033,
    // while alice stays and bob keeps 1031.
    EXPECT_EQ(0, VEXAUserSetList(oldNames, users, 2));
    EXPECT_NE("", LineOf("/etc/passwd", "alice"));
    EXPECT_EQ(0u, LineOf("/etc/passwd", "bob").find("bob:x:1031:"));
    EXPECT_EQ(0u, LineOf("/etc/passwd", "dave").find("dave:x:1033:"));
    EXPECT_TRUE(Contains("/etc/group", "crew:x:65541:alice\n"));
    bool logged = false;
    for (const std::string &m : boardtest::SyslogMessages(LOG_NOTICE)) {
        // The refusal is logged at notice level under the "user_set:" prefix.
        logged = logged || (m.rfind("user_set:", 0) == 0 && m.find(" pUser->szName[bob] is EXIST.") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    // Alone, the same rename fails with its code.
    EXPECT_EQ(ERR_USER_EXISTS, Set("alice", "BOB"));
}

TEST_F(UserSetTest, SameOldNameTwiceInOneCallIsRenamedOnce) {
    UserPtr first = Record("alicia"), second = Record("alison");
    const char *oldNames[] = {"alice", "ALICE"};
    VEXAUSER *users[] = {first.get(), second.get()};
    // The second entry's old name is alice in another case. Only the first entry is applied and
    // the second is logged with the case it was given.
    EXPECT_EQ(0, VEXAUserSetList(oldNames, users, 2));
    EXPECT_NE("", LineOf("/etc/passwd", "alicia"));
    EXPECT_EQ("", LineOf("/etc/passwd", "alison"));
    EXPECT_TRUE(Contains("/etc/group", "crew:x:65541:nobody,alicia,nobody\n"));
    bool logged = false;
    for (const std::string &m : boardtest::SyslogMessages(LOG_NOTICE)) {
        logged = logged || m.find(" Duplicated key:[ALICE]") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(UserSetTest, TwoNewAccountsInOneCallTakeConsecutiveIdentifiers) {
    UserPtr first = Record("erin"), second = Record("frank");
    const char *oldNames[] = {nullptr, nullptr};
    VEXAUSER *users[] = {first.get(), second.get()};
    ASSERT_EQ(0, VEXAUserSetList(oldNames, users, 2));
    // The library writes the assigned identifiers back into the records in entry order: 1033, then
    // 1034.
    EXPECT_EQ(1033, first->uid);
    EXPECT_EQ(1034, second->uid);
    EXPECT_EQ(0u, boardtest::ReadFile("/etc/vexauser.conf").find("#$_@UID__INDEX@_$1034$\n"));
    const auto lines = accounttest::Lines(boardtest::ReadFile("/etc/passwd"));
    // Both lines are appended at the end of passwd in entry order.
    EXPECT_EQ(0u, lines[lines.size() - 2].find("erin:x:1033:"));
    EXPECT_EQ(0u, lines.back().find("frank:x:1034:"));
}

TEST_F(UserSetTest, ProtectedAccountIsUpdatedInPlace) {
    ASSERT_EQ(0, Set("admin", "admin", "new-admin-pw"));
    EXPECT_EQ(0u, LineOf("/etc/passwd", "admin").find("admin:x:1024:100:a;, desc:"));
    VEXAUSER *admin = nullptr;
    // Looking up by uid 1024 still gives the name admin.
    ASSERT_EQ(0, VEXAUserGetByUid(1024, &admin));
    EXPECT_STREQ("admin", admin->szName);
    std::free(admin);
    // Its rsync account ("root") got the new credential; renaming it fails.
    char crypted[128];
    ASSERT_GT(VEXANetBkpCryptPass("new-admin-pw", crypted, sizeof(crypted)), 0);
    // The rsync account root carries admin's new password as its backup crypt.
    EXPECT_EQ(0u, LineOf(SZF_RSYNCD_SECRETS, "root").find(std::string("root:") + crypted + "|"));
    // A rename of admin is refused with ERR_USER_DELETE_REFUSED and the line stays.
    EXPECT_EQ(ERR_USER_DELETE_REFUSED, Set("admin", "boss"));
    EXPECT_NE("", LineOf("/etc/passwd", "admin"));
}

TEST_F(UserSetTest, CallWhoseEveryEntryFailsWritesNothing) {
    const std::vector<std::string> before = Snapshot();
    struct stat st {};
    ASSERT_EQ(0, stat("/etc/passwd", &st));
    // Creating bob clashes with an existing account, and ghost names no account, so both entries
    // fail.
    UserPtr a = Record("bob"), b = Record("nobody-here");
    const char *oldNames[] = {nullptr, "ghost"};
    VEXAUSER *users[] = {a.get(), b.get()};
    EXPECT_EQ(-1, VEXAUserSetList(oldNames, users, 2));
    // The error left is the one of the ghost entry.
    EXPECT_EQ(ERR_USER_NOT_FOUND, VLIBErrGet());
    EXPECT_EQ(before, Snapshot());
    struct stat after {};
    ASSERT_EQ(0, stat("/etc/passwd", &after));
    // An unchanged inode shows passwd was neither replaced nor rewritten.
    EXPECT_EQ(st.st_ino, after.st_ino); // not even rewritten
}

TEST_F(UserSetTest, GuestPasswordSwitchesTheAfpGuestModule) {
    const struct {
        const char *passwd;
        const char *conf;
        const char *expected;
    } cases[] = {
        {"", "-uamlist uams_noguest.so\n", "-uamlist uams_guest.so\n"},
        {"pw", "-uamlist uams_guest.so,uams_dhx.so\n", "-uamlist uams_noguest.so,uams_dhx.so\n"},
        {"pw", "-uamlist uams_noguest.so\n", "-uamlist uams_noguest.so\n"},
        {"", "# no module list\nuams_noguest.so\n", "# no module list\nuams_noguest.so\n"},
    };
    // The cases cover: empty password turns noguest into guest; a password turns guest into
    // noguest and keeps the other modules; a matching module stays; a file without "-uamlist" is
    // left as it is.
    for (const auto &c : cases) {
        boardtest::WriteFile(kAfpd, c.conf);
        EXPECT_EQ(0, Set("guest", "guest", c.passwd)) << c.conf;
        EXPECT_EQ(c.expected, boardtest::ReadFile(kAfpd)) << c.conf;
        EXPECT_FALSE(boardtest::FileExists(std::string(kAfpd) + ".tmp"));
    }
    unlink(kAfpd);
    boardtest::SyslogClear();
    // With afpd.conf missing, the guest update still returns 0 and logs the absence at error
    // level.
    EXPECT_EQ(0, Set("guest", "guest", ""));
    bool logged = false;
    for (const std::string &m : boardtest::SyslogMessages(LOG_ERR)) {
        logged = logged || m.find(std::string(" ") + kAfpd + " not found!") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(UserSetTest, RenameReachesListsAndGroupsWhoseCachesAreRebuiltMeanwhile) {
    // Every cache current, then the Samba configuration and the group file
    // changed outside: their caches are rebuilt during the next call.
    VEXASHARE *share = nullptr;
    // Reading a share and a group first makes those caches current before the files change under
    // them.
    ASSERT_EQ(0, VEXAShareGet("data", &share));
    std::free(share);
    VEXAGROUP *group = nullptr;
    ASSERT_EQ(0, VEXAGroupGet("staff", &group));
    std::free(group);
    // A fixed old modification time marks both files as changed since their caches were built.
    accounttest::SetMtime("/usr/vexa/etc/smb.conf", 1000000);
    accounttest::SetMtime("/etc/group", 1000000);
    ASSERT_EQ(0, Set("alice", "alicia"));
    const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
    EXPECT_NE(std::string::npos, conf.find("\tinvalid users=nobody,alicia,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\tread list=nobody,alicia,nobody\n")) << conf;
    EXPECT_TRUE(Contains("/etc/group", "staff:x:65540:nobody,alicia,bob,nobody\n")) << boardtest::ReadFile("/etc/group");
    EXPECT_TRUE(Contains("/etc/group", "crew:x:65541:nobody,alicia,nobody\n")) << boardtest::ReadFile("/etc/group");
}

TEST_F(UserSetTest, HomeFolderMoveRunsNoCommand) {
    // The share's path comes from the Samba configuration; the user name
    // may hold a space.
    const char *paths[] = {"/volume1/ho;mes", "/volume1/$(touch /tmp/ran)", "/volume1/`touch /tmp/ran`",
                           "/volume1/it's", "/volume1/say \"x\"", "/volume1/with space", "/volume1/-rf",
                           "/volume1/x'$(touch /tmp/ran)'"};
    // n gives each round its own account names and its own modification time.
    int n = 0;
    for (const char *path : paths) {
        unlink("/tmp/ran");
        // Both names hold a space, so the move must handle names with spaces.
        const std::string oldName = "user " + std::to_string(n), newName = "renamed " + std::to_string(n);
        ++n;
        accounttest::WriteSmbConf(std::string("[homes]\n\tpath=") + path + "\n");
        // Each configuration its own time: the share cache notices it.
        accounttest::SetMtime("/usr/vexa/etc/smb.conf", 1000000 + n);
        MakeDirs(path);
        // Creating the account makes its home folder under the odd path, which the move then
        // needs.
        ASSERT_EQ(0, Set(nullptr, oldName.c_str())) << path;
        ASSERT_TRUE(boardtest::FileExists(std::string(path) + "/" + oldName)) << path;
        boardtest::WriteFile(std::string(path) + "/" + oldName + "/file", path);
        ASSERT_EQ(0, Set(oldName.c_str(), newName.c_str())) << path;
        EXPECT_EQ(path, boardtest::ReadFile(std::string(path) + "/" + newName + "/file"));
        EXPECT_FALSE(boardtest::FileExists(std::string(path) + "/" + oldName)) << path;
        // /tmp/ran exists only if some shell ran one of the embedded commands.
        EXPECT_FALSE(boardtest::FileExists("/tmp/ran")) << path;
    }
}

TEST_F(UserSetTest, DotNamesNeverReachAFolderOutsideTheirShare) {
    // "." and ".." pass the name check but name no folder of their own:
    // the share's folder and its parent keep their owner, nothing moves.
    ASSERT_EQ(0, Set(nullptr, ".."));
    ASSERT_EQ(0, Set("alice", "."));
    for (const char *path : {"/volume1", kHomes}) {
        struct stat st {};
        ASSERT_EQ(0, stat(path, &st));
        // Both folders keep owner uid 0 after the "." and ".." calls.
        EXPECT_EQ(0u, st.st_uid) << path;
    }
    EXPECT_EQ("alice's notes\n", boardtest::ReadFile(std::string(kHomes) + "/alice/notes"));
}

TEST_F(UserSetTest, NamesThatFailTheCheckChangeNothing) {
    // Rejected here: empty; 65 ASCII letters; a leading space or dash; a trailing space; one
    // two-byte character plus 64 'e', which is 65 code points.
    std::vector<std::string> bad = {"", std::string(65, 'a'), " lead", "-lead", "trail ", "\xC3\xA9" + std::string(64, 'e')};
    std::string accented;
    // 65 two-byte characters: 130 bytes, one code point over the limit.
    for (int i = 0; i < 65; ++i) accented += "\xC3\xA9";
    bad.push_back(accented);
    // Every ASCII byte other than letters, digits, space, '-', '.' and '_' is tried inside "a?b".
    for (int c = 1; c < 0x80; ++c) {
        if (std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '_') continue;
        bad.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
    }
    const std::vector<std::string> before = Snapshot();
    for (const std::string &name : bad) {
        EXPECT_EQ(ERR_USER_NAME_INVALID, Set(nullptr, name.c_str())) << "[" << name << "]";
        // The same names are refused as the new name of a rename of bob.
        EXPECT_EQ(ERR_USER_NAME_INVALID, Set("bob", name.c_str())) << "[" << name << "]";
    }
    EXPECT_EQ(before, Snapshot());
    // The limits themselves pass: 64 code points (two bytes each), inner
    // spaces, the allowed punctuation, bytes above 0x7F.
    const std::string longest = accented.substr(2);
    for (const std::string &name : {longest, std::string("in ner"), std::string("a.b_c-d"), std::string(64, 'z')}) {
        EXPECT_EQ(0, Set(nullptr, name.c_str())) << name;
        EXPECT_NE("", LineOf("/etc/passwd", name)) << name;
    }
}

// Samba reads a Samba password line of at most 254 bytes (and its newline)
// whole: a name that would make a longer line is refused, with nothing
// written, both when created and as the new name of a rename.
TEST_F(UserSetTest, NamesWhoseSambaLineSambaCannotReadAreRefused) {
    std::string cjk51, cjk52, four38, four39;
    for (int i = 0; i < 52; ++i) (i < 51 ? cjk51 : cjk52) += "\xE6\x9D\xB1"; // U+6771
    cjk52 = cjk51 + cjk52;
    // four38 has 38 four-byte characters, 152 bytes; four39 becomes 156 bytes.
    for (int i = 0; i < 39; ++i) (i < 38 ? four38 : four39) += "\xF0\x9F\x98\x80";
    four39 = four38 + four39;
    const std::vector<std::string> before = Snapshot();
    boardtest::SyslogClear();
    for (const std::string &name : {cjk52, four39}) {
        EXPECT_EQ(ERR_USER_NAME_INVALID, Set(nullptr, name.c_str())) << name.size();
        EXPECT_EQ(ERR_USER_NAME_INVALID, Set("bob", name.c_str())) << name.size();
    }
    EXPECT_EQ(before, Snapshot());
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_FALSE(errors.empty());
    // A 156-byte name gives a 255-byte line, so with a four-digit uid the line is name + 99 bytes.
    EXPECT_NE(std::string::npos, errors[0].find("is too long for the Samba password file (255 bytes of 254)"))
        << errors[0];
    // 155 bytes of name, the longest that fits with a four-digit identifier.
    for (const std::string &name : {cjk51, four38 + "abc"}) {
        // 153 + 99 = 252 and 155 + 99 = 254 bytes, the bounds checked below.
        ASSERT_EQ(0, Set(nullptr, name.c_str())) << name.size();
        const std::string line = LineOf("/usr/vexa/etc/private/smbpasswd", name);
        EXPECT_LE(line.size(), 254u);
        EXPECT_GE(line.size(), 252u);
    }
}

TEST_F(UserSetTest, BadRecordsAreRefusedWithTheirCode) {
    // A Samba line of 6 fields, texts that would start a new line.
    boardtest::WriteFile("/usr/vexa/etc/private/smbpasswd",
                         "bob:1031:0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:[U          ]:\n");
    accounttest::RemoveCaches();
    const std::vector<std::string> before = Snapshot();
    EXPECT_EQ(ERR_BAD_FORMAT, Set("bob", "bob"));
    EXPECT_EQ(ERR_BAD_FORMAT, Set("bob", "robert"));
    const struct {
        const char *desc;
        const char *home;
        const char *shell;
        const char *mail;
        const char *passwd;
    } cases[] = {
        {"two\nlines", nullptr, nullptr, "", "pw"},
        {"", "/home/x:0:0", nullptr, "", "pw"},
        {"", nullptr, "/bin/sh\nevil::0:0::/:/bin/sh", "", "pw"},
        {"", nullptr, nullptr, "m\nevil:31:", "pw"},
    };
    for (const auto &c : cases) {
        VEXAUSER *user = nullptr;
        // Each case puts a newline or extra colons into the description, home, shell or mail.
        // Allocation accepts them, VEXAUserSet refuses them.
        ASSERT_EQ(0, VEXAUserAlloc(&user, "mallory", c.passwd, -1, -1, c.desc, c.home, c.shell, 0, c.mail, 0));
        EXPECT_EQ(-1, VEXAUserSet(nullptr, user));
        EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
        std::free(user);
    }
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(-1, VEXAUserSet("bob", nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
    // Null arrays with a count of 1 are refused.
    EXPECT_EQ(-1, VEXAUserSetList(nullptr, nullptr, 1));
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
    const char *none[] = {nullptr};
    VEXAUSER *noUser[] = {nullptr};
    // A count of 0 succeeds without reading the arrays' null entries; a negative count fails.
    EXPECT_EQ(0, VEXAUserSetList(none, noUser, 0));
    EXPECT_EQ(-1, VEXAUserSetList(none, noUser, -1));
}

TEST_F(UserSetTest, ListConfigRenamesOnlyNamesOfTheMap) {
    SzHash *map = PslVLIBSzHashAlloc(0);
    // The keys are uppercase, yet "alice" and "Bob" in the lists are mapped, so the lookup ignores
    // case.
    ASSERT_EQ(0, VLIBSzHashSetValue(&map, "ALICE", "Alicia") < 0 ? -1 : 0);
    ASSERT_EQ(0, VLIBSzHashSetValue(&map, "BOB", "bert") < 0 ? -1 : 0);
    const struct {
        const char *list;
        int result;
        const char *output;
    } cases[] = {
        {"", 0, ""},
        {",,", 0, ",,"},
        {"carol", 0, "carol"},
        {"@alice,@bob", 0, "@alice,@bob"},
        {"alice", 1, "Alicia"},
        {"ALICE,carol", 1, "Alicia,carol"},
        {"carol,,Bob,", 1, "carol,bert"},
        {"alice,@alice,bob,alice", 1, "Alicia,@alice,bert,Alicia"},
    };
    for (const auto &c : cases) {
        char *out = nullptr;
        int cb = 0;
        // 1 means at least one name was mapped; 0 means nothing changed.
        EXPECT_EQ(c.result, VEXAUserModifyListConfig(c.list, &out, &cb, map)) << c.list;
        ASSERT_NE(nullptr, out);
        EXPECT_STREQ(c.output, out) << c.list;
        // cb counts the terminator.
        EXPECT_EQ(static_cast<int>(std::strlen(out)) + 1, cb);
        if (c.result == 0) {
            // A pointer comparison: when nothing changed, the output is the input string itself,
            // so it is not freed. "carol,,Bob," shows that empty entries are dropped only when the
            // list is rewritten.
            EXPECT_EQ(c.list, out);
        } else {
            std::free(out);
        }
    }
    VLIBSzHashFree(map);
}

TEST_F(UserSetTest, SchedulerIsWokenWhenDownloadsAreSupported) {
    const std::string defaults = boardtest::ReadFile(SZF_VEXA_INFO_DEFS);
    mkdir("/var/run", 0755);
    // A stand-in scheduler: a child that waits for its signal; told to end
    // with SIGTERM when none is due.
    for (const char *support : {"yes", "no"}) {
        boardtest::WriteFile(SZF_VEXA_INFO_DEFS, defaults + "support_download=\"" + support + "\"\n");
        // SIGUSR1 is blocked before fork, so the child inherits the mask. A signal sent before it
        // reaches sigwaitinfo stays pending instead of killing it.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        const pid_t scheduler = fork();
        if (scheduler == 0) _exit(sigwaitinfo(&set, nullptr) == SIGUSR1 ? 0 : 1);
        // The parent unblocks, so only the child waits for the signal.
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        boardtest::WriteFile(SZF_SCHEDULER_PID, std::to_string(scheduler) + "\n");
        ASSERT_EQ(0, Set("bob", "bob"));
        const bool due = std::strcmp(support, "yes") == 0;
        // SIGTERM is not blocked in the child, so it ends the waiting child, whose exit then shows
        // no SIGUSR1 came.
        if (!due) kill(scheduler, SIGTERM);
        int status = 0;
        ASSERT_EQ(scheduler, waitpid(scheduler, &status, 0));
        if (due) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        }
    }
    // A scheduler that is gone is no failure.
    boardtest::WriteFile(SZF_VEXA_INFO_DEFS, defaults + "support_download=\"YES\"\n");
    // No process has this identifier, yet the update returns 0.
    boardtest::WriteFile(SZF_SCHEDULER_PID, "999999\n");
    EXPECT_EQ(0, Set("bob", "bob"));
    // Restores the defaults file for later tests.
    boardtest::WriteFile(SZF_VEXA_INFO_DEFS, defaults);
}

} // namespace
