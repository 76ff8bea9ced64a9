// The rsync server's accounts: the "auth users" line and the secrets file
// kept in step, the daemon's start script (a recording stand-in in this
// board) stopped before anything changes and started only after success,
// the credential reader, and the network backup's password crypt.
#include "backup_test_support.h"
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace backuptest;

// The files the account code rewrites and the daemon's start script whose runs are recorded.
constexpr const char *kConf = SZF_RSYNCD_CONF;
constexpr const char *kSecrets = SZF_RSYNCD_SECRETS;
constexpr const char *kScript = SZF_RSYNCD_SCRIPT;

// The module lists two accounts on its "auth users" line and names the secrets file.
const std::string kConfText = "# rsync daemon\n"
                              "use chroot = no\n"
                              "[NetBackup]\n"
                              "path = /var/services/NetBackup\n"
                              "auth users = root,alice\n"
                              "secrets file = /etc/rsyncd.secrets\n";
// The secrets file holds one line per account: the name, a colon, then the credential text.
const std::string kSecretsText = "root:Cred-Root|cm9vdA==\n"
                                 "alice:Cred-Alice|YWxpY2U=\n";
// Every credential the tests write: none may ever be logged.
const char *const kCredentials[] = {"Cred-Root", "Cred-Alice", "Cred-Bob", "Cred-Carol", "Cred-Admin", "Cred-Eve"};

// Collects, in order, the first argument of each recorded run of the daemon's script, or "" for a
// run with no argument. Other recorded commands are skipped.
std::vector<std::string> ScriptCalls() {
    std::vector<std::string> calls;
    for (const auto &words : boardtest::RecordedCommands()) {
        if (!words.empty() && words[0] == kScript) calls.push_back(words.size() > 1 ? words[1] : "");
    }
    return calls;
}

// This uses EXPECT, not ASSERT, so a missing file records a failure and the zeroed stat is still
// returned.
struct stat Stat(const char *path) {
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st;
}

class RsyncAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from the same two files. The secrets file's mode 0640 and owner 0 with
        // group 25 are what ExpectChange checks survive each rewrite.
        boardtest::WriteFile(kConf, kConfText);
        boardtest::WriteFile(kSecrets, kSecretsText);
        ASSERT_EQ(chmod(kSecrets, 0640), 0);
        ASSERT_EQ(chown(kSecrets, 0, 25), 0);
        // These are the directories holding the crypt setting. An error from mkdir on an existing
        // directory is not checked.
        mkdir("/usr/vexa/etc", 0755);
        mkdir("/usr/vexa/etc/private", 0700);
        // Removing the crypt setting makes the default salt apply unless a test writes one.
        unlink(SZF_NETBKP_CRYPT_CONF);
        // Each run of the script records the contents of the configuration and secrets files at
        // that moment. ExpectChange compares those records with the files before and after the
        // call.
        boardtest::SetKernelState("standin.snapshot." + std::string(kScript), std::string(kConf) + " " + kSecrets);
        boardtest::ClearRecordedCommands();
        boardtest::SyslogClear();
    }
    void TearDown() override {
        // Every syslog message at any priority is scanned for each credential text. Any credential
        // text found in a message fails the test.
        for (const auto &record : boardtest::SyslogRecords()) {
            for (const char *credential : kCredentials) {
                EXPECT_EQ(record.message.find(credential), std::string::npos) << record.message;
            }
        }
    }

    // One successful change: the daemon was stopped while both files were
    // still as they were, and started after the change.
    void ExpectChange(const char *oldName, const char *newName, const char *credential, int operation) {
        // The files and the count of recorded commands are taken before the call, so the two new
        // runs can be found by index.
        const std::string conf = boardtest::ReadFile(kConf);
        const std::string secrets = boardtest::FileExists(kSecrets) ? boardtest::ReadFile(kSecrets) : "";
        const size_t calls = boardtest::RecordedCommands().size();
        ASSERT_EQ(VEXANetBackupSetServerPasswd(oldName, newName, credential, operation), 0) << Errors();
        const auto recorded = boardtest::RecordedCommands();
        // Exactly two runs are expected: stop, then start, in that order.
        ASSERT_EQ(recorded.size(), calls + 2);
        EXPECT_EQ(recorded[calls], (std::vector<std::string>{kScript, "stop"}));
        EXPECT_EQ(recorded[calls + 1], (std::vector<std::string>{kScript, "start"}));
        // At stop both files still held their old text. A secrets file that did not exist is
        // compared as "".
        EXPECT_EQ(boardtest::StandInSnapshot(calls, kConf), conf);
        EXPECT_EQ(boardtest::StandInSnapshot(calls, kSecrets).value_or(""), secrets);
        // At start the configuration already held its new text, so the daemon restarts on the
        // changed list.
        EXPECT_EQ(boardtest::StandInSnapshot(calls + 1, kConf), boardtest::ReadFile(kConf));
        // The rewritten secrets file keeps mode 0640, owner 0 and group 25.
        const struct stat st = Stat(kSecrets);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 25u);
    }
};

// Adding, renaming with a new credential, re-keying "admin" (written
// "root") and deleting, each reaching both files.
TEST_F(RsyncAccounts, ChangesReachTheListAndTheSecrets) {
    // Adding appends the name to the list and a line to the secrets file. The other lines stay as
    // they were.
    ExpectChange(nullptr, "bob", "Cred-Bob|Ym9i", NETBKP_ACCOUNT_ADD);
    EXPECT_EQ(boardtest::ReadFile(kConf), "# rsync daemon\nuse chroot = no\n[NetBackup]\n"
                                          "path = /var/services/NetBackup\nauth users = root,alice,bob\n"
                                          "secrets file = /etc/rsyncd.secrets\n");
    EXPECT_EQ(boardtest::ReadFile(kSecrets), kSecretsText + "bob:Cred-Bob|Ym9i\n");

    // Modifying renames the list item and replaces the old account's line with the new name and
    // credential.
    ExpectChange("bob", "carol", "Cred-Carol|Y2Fyb2w=", NETBKP_ACCOUNT_MODIFY);
    EXPECT_NE(boardtest::ReadFile(kConf).find("\nauth users = root,alice,carol\n"), std::string::npos);
    EXPECT_EQ(boardtest::ReadFile(kSecrets), kSecretsText + "carol:Cred-Carol|Y2Fyb2w=\n");

    // "admin" is "root": its item is replaced by "root", its line re-keyed.
    ExpectChange("admin", "admin", "Cred-Admin|YWRtaW4=", NETBKP_ACCOUNT_MODIFY);
    EXPECT_NE(boardtest::ReadFile(kConf).find("\nauth users = root,alice,carol\n"), std::string::npos);
    EXPECT_EQ(boardtest::ReadFile(kSecrets),
              "root:Cred-Admin|YWRtaW4=\nalice:Cred-Alice|YWxpY2U=\ncarol:Cred-Carol|Y2Fyb2w=\n");
    char credential[64];
    // Reading "admin" returns the credential on the "root" line.
    ASSERT_EQ(VEXANetBackupGetServerPasswd("admin", credential, sizeof credential), 0);
    EXPECT_STREQ(credential, "Cred-Admin|YWRtaW4=");

    ExpectChange("carol", nullptr, nullptr, NETBKP_ACCOUNT_DELETE);
    ExpectChange("alice", nullptr, nullptr, NETBKP_ACCOUNT_DELETE);
    EXPECT_NE(boardtest::ReadFile(kConf).find("\nauth users = root\n"), std::string::npos);
    EXPECT_EQ(boardtest::ReadFile(kSecrets), "root:Cred-Admin|YWRtaW4=\n");
    // After deletion the account has no line, so reading it fails with ERR_NOT_FOUND.
    EXPECT_EQ(VEXANetBackupGetServerPasswd("carol", credential, sizeof credential), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
}

// The list holds any number of accounts; an account already listed (in
// any letter case) and an account that already has a credential line keep
// one item and one line.
TEST_F(RsyncAccounts, LongListsAndKnownAccountsStayWhole) {
    std::string list = "root";
    // The list holds "root" plus 200 more items, 201 in all, before ",Eve" is added.
    for (int i = 0; i < 200; ++i) list += ",user" + std::to_string(i);
    // The configuration has only the list line and no secrets-file line, and the secrets file
    // already has a line for "eve".
    boardtest::WriteFile(kConf, "auth users = " + list + ",Eve\n");
    boardtest::WriteFile(kSecrets, kSecretsText + "eve:Cred-Eve|old\n");
    ExpectChange(nullptr, "dave", "Cred-Bob|ZGF2ZQ==", NETBKP_ACCOUNT_ADD);
    // "dave" goes at the end of the long list, and the secrets-file line is added after it.
    EXPECT_EQ(boardtest::ReadFile(kConf), "auth users = " + list + ",Eve,dave\n"
                                          "secrets file = /etc/rsyncd.secrets\n");

    // "Eve" is already listed, so adding "eve" adds no item. The existing "eve" line takes the new
    // credential in place rather than gaining a second line.
    ExpectChange(nullptr, "eve", "Cred-Eve|new", NETBKP_ACCOUNT_ADD);
    EXPECT_EQ(boardtest::ReadFile(kConf), "auth users = " + list + ",Eve,dave\n"
                                          "secrets file = /etc/rsyncd.secrets\n");
    EXPECT_EQ(boardtest::ReadFile(kSecrets), kSecretsText + "eve:Cred-Eve|new\ndave:Cred-Bob|ZGF2ZQ==\n");
}

// Without the account list, the secrets line or the secrets file, an
// account adds them; the new secrets file is never wider than 0640.
TEST_F(RsyncAccounts, MissingLinesAndFilesAreMade) {
    // The list line is indented. The add is called directly, so no check of the script runs is
    // made.
    boardtest::WriteFile(kConf, "use chroot = no\n\tauth users = x\n");
    EXPECT_EQ(VEXANetBackupSetServerPasswd(nullptr, "bob", "Cred-Bob|Ym9i", NETBKP_ACCOUNT_ADD), 0) << Errors();
    // An indented list is the list.
    EXPECT_EQ(boardtest::ReadFile(kConf), "use chroot = no\n\tauth users = x,bob\n"
                                          "secrets file = /etc/rsyncd.secrets\n");

    // A commented list line is not the list, so a new list line is appended after it.
    boardtest::WriteFile(kConf, "use chroot = no\n# auth users = commented\n");
    // With the secrets file gone, the add creates it. ExpectChange then checks its mode and owner.
    unlink(kSecrets);
    ExpectChange(nullptr, "bob", "Cred-Bob|Ym9i", NETBKP_ACCOUNT_ADD);
    EXPECT_EQ(boardtest::ReadFile(kConf), "use chroot = no\n# auth users = commented\nauth users = bob\n"
                                          "secrets file = /etc/rsyncd.secrets\n");
    EXPECT_EQ(boardtest::ReadFile(kSecrets), "bob:Cred-Bob|Ym9i\n");
    for (const std::string &name : boardtest::ListDirectory("/etc")) {
        EXPECT_NE(name.rfind("rsyncd.secrets.", 0), 0u) << name;
    }
    // Deleting what is not there changes nothing in the list.
    boardtest::SyslogClear();
    // Deleting an account that is not listed still stops and starts the daemon. The failed removal
    // is logged and the list is unchanged.
    ExpectChange("nobody", nullptr, nullptr, NETBKP_ACCOUNT_DELETE);
    EXPECT_NE(boardtest::ReadFile(kConf).find("\nauth users = bob\n"), std::string::npos);
    EXPECT_TRUE(Logged("netbkp_set_server_passwd NetBackupSetAuthUser(",
                       "): SzVLIBSzListRemove() failed!! szOldName=nobody"))
        << Errors();
}

// Every failure leaves the daemon stopped (and it is not stopped at all
// for arguments that cannot be used); nothing is half-written.
TEST_F(RsyncAccounts, FailuresLeaveTheDaemonStopped) {
    struct Case {
        const char *name;
        const char *conf;       // null: the fixture's
        const char *faultRename; // a path whose rename fails
        const char *oldName, *newName, *credential;
        int operation;
        int error;
        std::vector<std::string> calls;
        std::string logHead, logTail;
    };
    const std::string bad = "netbkp_set_server_passwd VEXANetBackupSetServerPasswd(";
    const std::string auth = "netbkp_set_server_passwd NetBackupSetAuthUser(";
    // The first seven cases are refused before the script runs, so no run is recorded. They cover
    // operation 4, missing names or credentials, and a comma, colon or line feed in an argument.
    // The last three fail after the stop: a list line without "=", including a second one, and a
    // configuration whose rename fails.
    const Case cases[] = {
        {"no operation", nullptr, nullptr, "bob", "bob", "Cred-Bob", 4, ERR_BAD_PARAMETERS, {}, bad,
         ") : bad parameters"},
        {"add without credential", nullptr, nullptr, nullptr, "bob", nullptr, NETBKP_ACCOUNT_ADD,
         ERR_BAD_PARAMETERS, {}, bad, ") : bad parameters"},
        {"modify without old name", nullptr, nullptr, nullptr, "bob", "Cred-Bob", NETBKP_ACCOUNT_MODIFY,
         ERR_BAD_PARAMETERS, {}, bad, ") : bad parameters"},
        {"delete without name", nullptr, nullptr, nullptr, nullptr, nullptr, NETBKP_ACCOUNT_DELETE,
         ERR_BAD_PARAMETERS, {}, bad, ") : bad parameters"},
        {"name with a comma", nullptr, nullptr, nullptr, "bob,eve", "Cred-Bob", NETBKP_ACCOUNT_ADD,
         ERR_BAD_PARAMETERS, {}, bad, ") : bad parameters"},
        {"name with a colon", nullptr, nullptr, nullptr, "bob:x", "Cred-Bob", NETBKP_ACCOUNT_ADD,
         ERR_BAD_PARAMETERS, {}, bad, ") : bad parameters"},
        {"credential with a line feed", nullptr, nullptr, nullptr, "bob", "Cred-Bob\neve:x", NETBKP_ACCOUNT_ADD,
         ERR_BAD_PARAMETERS, {}, bad, ") : bad parameters"},
        {"list line without =", "auth users root,alice\nsecrets file = /etc/rsyncd.secrets\n", nullptr, nullptr,
         "bob", "Cred-Bob", NETBKP_ACCOUNT_ADD, ERR_BAD_FORMAT, {"stop"}, auth,
         "): VLIBFileGetLine(szStrFile=[/etc/rsyncd.conf], szKey=[auth users]) failed"},
        {"second list line without =", "auth users = root\n  auth users\n", nullptr, "root", nullptr, nullptr,
         NETBKP_ACCOUNT_DELETE, ERR_BAD_FORMAT, {"stop"}, auth,
         "): VLIBFileGetLine(szStrFile=[/etc/rsyncd.conf], szKey=[auth users]) failed"},
        {"list not replaced", nullptr, kConf, "alice", "bob", "Cred-Bob", NETBKP_ACCOUNT_MODIFY, ERR_RENAME_FAILED,
         {"stop"}, auth, "): VLIBFileSetLine(szFile=[/etc/rsyncd.conf], szKey=[auth users]) failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string conf = c.conf ? c.conf : kConfText;
        boardtest::WriteFile(kConf, conf);
        boardtest::ClearRecordedCommands();
        boardtest::SyslogClear();
        // Only the "list not replaced" case makes renames onto the configuration file fail.
        if (c.faultRename) boardtest::SetKernelState("fault.rename", std::string(c.faultRename) + " 5");
        EXPECT_EQ(VEXANetBackupSetServerPasswd(c.oldName, c.newName, c.credential, c.operation), -1);
        const int error = VLIBErrGet();
        boardtest::ClearKernelState("fault.rename");
        EXPECT_EQ(error, c.error);
        // A failure after the stop leaves exactly one run, "stop", with no "start" following it.
        EXPECT_EQ(ScriptCalls(), c.calls);
        EXPECT_TRUE(Logged(c.logHead, c.logTail)) << Errors();
        EXPECT_EQ(boardtest::ReadFile(kConf), conf);
        // The secrets file is not rewritten between cases. Each case checks it is still the
        // fixture's text.
        EXPECT_EQ(boardtest::ReadFile(kSecrets), kSecretsText);
    }

    // A configuration that cannot be read: nothing is made.
    unlink(kConf);
    boardtest::ClearRecordedCommands();
    // The configuration is missing, so the call fails with ERR_OPEN_FAILED after the stop and does
    // not create it.
    EXPECT_EQ(VEXANetBackupSetServerPasswd(nullptr, "bob", "Cred-Bob", NETBKP_ACCOUNT_ADD), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(boardtest::FileExists(kConf));
    EXPECT_EQ(ScriptCalls(), std::vector<std::string>{"stop"});

    // The secrets file cannot be rewritten: the daemon stays stopped.
    boardtest::WriteFile(kConf, kConfText);
    boardtest::ClearRecordedCommands();
    // The list change succeeds but the secrets file cannot be replaced. The daemon stays stopped
    // and the secrets file keeps its old text.
    boardtest::SetKernelState("fault.rename", std::string(kSecrets) + " 5");
    EXPECT_EQ(VEXANetBackupSetServerPasswd("alice", "alice", "Cred-Alice|new", NETBKP_ACCOUNT_MODIFY), -1);
    const int error = VLIBErrGet();
    boardtest::ClearKernelState("fault.rename");
    EXPECT_EQ(error, ERR_RENAME_FAILED);
    EXPECT_EQ(ScriptCalls(), std::vector<std::string>{"stop"});
    EXPECT_EQ(boardtest::ReadFile(kSecrets), kSecretsText);
    EXPECT_TRUE(Logged("netbkp_set_server_passwd NetBackupSetRsyncdSecrets(", "):can not set alice's password"))
        << Errors();

    // A stop that fails is logged and the change goes on.
    boardtest::ClearRecordedCommands();
    boardtest::SyslogClear();
    // The script now exits with 1, so the stop fails and is logged. The delete still goes on, the
    // start is tried and logged as failing, and the call returns 0.
    boardtest::SetKernelState("standin.exit." + std::string(kScript), "1");
    const int result = VEXANetBackupSetServerPasswd("alice", nullptr, nullptr, NETBKP_ACCOUNT_DELETE);
    boardtest::ClearKernelState("standin.exit." + std::string(kScript));
    EXPECT_EQ(result, 0) << Errors();
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(Logged(bad, "): failed to stop S84rsyncd.sh."));
    EXPECT_TRUE(Logged("netbkp_set_server_passwd:", "(VEXANetBackupSetServerPasswd): failed to start S84rsyncd.sh."))
        << Errors();
    // Deleting "alice" removed her line, leaving only root's.
    EXPECT_EQ(boardtest::ReadFile(kSecrets), "root:Cred-Root|cm9vdA==\n");
}

TEST_F(RsyncAccounts, CredentialsAreReadWhole) {
    const std::string longCredential(5000, 'k');
    // The secrets file has a comment line, a line without a colon, a line with nothing after the
    // colon, two ordinary lines, a 5000-character credential and a credential that contains
    // colons.
    boardtest::WriteFile(kSecrets, "# comment:Cred-Root\n"
                                   "nocolon\n"
                                   "empty:\n"
                                   "root:Cred-Root|cm9vdA==\n"
                                   "ro:short\n"
                                   "long:" + longCredential + "\n"
                                   "bob:a:b:c\n");
    struct Case {
        const char *name;
        int size;
        int result;
        int error;
        std::string credential;
    };
    // "admin" reads root's line, and "bob" gets everything after the first colon. The
    // 5000-character credential fits in 6000 bytes but not in 5000, which leaves no room for the
    // terminator. Root's credential is 18 characters, so 18 bytes is too small. A line without a
    // colon is not a match, while "empty:" is a format error.
    const Case cases[] = {
        {"admin", 64, 0, 0, "Cred-Root|cm9vdA=="},
        {"root", 64, 0, 0, "Cred-Root|cm9vdA=="},
        {"ro", 64, 0, 0, "short"},
        {"bob", 64, 0, 0, "a:b:c"},
        {"long", 6000, 0, 0, longCredential},
        {"long", 5000, -1, ERR_BUFFER_TOO_SMALL, ""},
        {"root", 18, -1, ERR_BUFFER_TOO_SMALL, ""},
        {"nocolon", 64, -1, ERR_NOT_FOUND, ""},
        {"# comment", 64, -1, ERR_NOT_FOUND, ""},
        {"nobody", 64, -1, ERR_NOT_FOUND, ""},
        {"empty", 64, -1, ERR_BAD_FORMAT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        // The buffer is filled with 'z' so a missing terminator shows up in the comparison.
        std::vector<char> out(static_cast<size_t>(c.size), 'z');
        EXPECT_EQ(VEXANetBackupGetServerPasswd(c.name, out.data(), c.size), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(out.data()), c.credential);
        } else {
            EXPECT_EQ(VLIBErrGet(), c.error);
        }
    }
    EXPECT_TRUE(Logged("netbkp_get_server_passwd(", "):can not get rsync server password! "));
    EXPECT_TRUE(Logged("netbkp_get_server_passwd(", "): /etc/rsyncd.secrets format error! "));
    char out[8];
    EXPECT_EQ(VEXANetBackupGetServerPasswd(nullptr, out, sizeof out), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // A negative size is refused like a null name.
    EXPECT_EQ(VEXANetBackupGetServerPasswd("root", out, -1), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    unlink(kSecrets);
    // With the secrets file removed, reading fails with ERR_OPEN_FAILED.
    EXPECT_EQ(VEXANetBackupGetServerPasswd("root", out, sizeof out), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
}

TEST_F(RsyncAccounts, DeletingASecretLine) {
    // "alice" now has two lines, and the file mode is set to 0600 to show the delete keeps it.
    boardtest::WriteFile(kSecrets, kSecretsText + "alice:second\n");
    ASSERT_EQ(chmod(kSecrets, 0600), 0);
    // Only the first "alice" line is removed. The later one stays.
    EXPECT_EQ(VEXANetBackupDelSecret("alice"), 0);
    EXPECT_EQ(boardtest::ReadFile(kSecrets), "root:Cred-Root|cm9vdA==\nalice:second\n");
    EXPECT_EQ(Stat(kSecrets).st_mode & 07777, 0600u);
    EXPECT_EQ(VEXANetBackupDelSecret("nobody"), 0);
    // Names match only with their colon, so "roo" does not remove root's line. Absent names still
    // return 0.
    EXPECT_EQ(VEXANetBackupDelSecret("roo"), 0); // no line begins with "roo:"
    EXPECT_EQ(boardtest::ReadFile(kSecrets), "root:Cred-Root|cm9vdA==\nalice:second\n");
    EXPECT_EQ(VEXANetBackupDelSecret(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    unlink(kSecrets);
    // With no file, the delete fails with ERR_NO_SUCH_FILE, logs the failed stat and creates
    // nothing.
    EXPECT_EQ(VEXANetBackupDelSecret("alice"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_NO_SUCH_FILE);
    EXPECT_TRUE(Logged("netbkp_del_secret NetBackupDelSecret(",
                       "): stat(/etc/rsyncd.secrets) failed! error_code[2]=[No such file or directory]"))
        << Errors();
    EXPECT_FALSE(boardtest::FileExists(kSecrets));
}

// The network backup's crypt: traditional DES crypt with the salt setting,
// whose default every program shares.
TEST_F(RsyncAccounts, CryptPassUsesTheSaltSetting) {
    // 13 crypt characters plus the terminator need 14 bytes.
    char out[14];
    // The default salt "VxBk" (DES takes "Vx").
    ASSERT_EQ(VEXANetBkpCryptPass("Cred-Eve", out, sizeof out), 13);
    const std::string byDefault = out;
    EXPECT_EQ(byDefault.substr(0, 2), "Vx");
    ASSERT_EQ(VEXANetBkpCryptPass("secret", out, sizeof out), 13);
    // A fixed crypt text for "secret" pins the default salt's result.
    EXPECT_STREQ(out, "VxFNhqZA//cUg");

    // Writing the default salt explicitly gives the same result as no file. A file without the
    // salt key also falls back to the default.
    boardtest::WriteFile(SZF_NETBKP_CRYPT_CONF, "netbkp_crypt_salt=\"VxBk\"\n");
    ASSERT_EQ(VEXANetBkpCryptPass("Cred-Eve", out, sizeof out), 13);
    EXPECT_EQ(out, byDefault);
    boardtest::WriteFile(SZF_NETBKP_CRYPT_CONF, "other=\"1\"\n");
    ASSERT_EQ(VEXANetBkpCryptPass("Cred-Eve", out, sizeof out), 13);
    EXPECT_EQ(out, byDefault);
    // A different salt changes both the first two characters and the whole result.
    boardtest::WriteFile(SZF_NETBKP_CRYPT_CONF, "netbkp_crypt_salt=\"AbCd\"\n");
    ASSERT_EQ(VEXANetBkpCryptPass("Cred-Eve", out, sizeof out), 13);
    EXPECT_EQ(std::string(out).substr(0, 2), "Ab");
    EXPECT_NE(out, byDefault);

    // Each of these salts is refused with ERR_BAD_FORMAT: a digit, a dot, three characters, five
    // characters, or an empty value.
    for (const char *salt : {"Ab1d", "Abc", "Abcde", "", "Ab.d"}) {
        SCOPED_TRACE(salt);
        boardtest::WriteFile(SZF_NETBKP_CRYPT_CONF, std::string("netbkp_crypt_salt=\"") + salt + "\"\n");
        EXPECT_EQ(VEXANetBkpCryptPass("Cred-Eve", out, sizeof out), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_FORMAT);
    }
    unlink(SZF_NETBKP_CRYPT_CONF);
    // A crypt text cut short would be another credential.
    EXPECT_EQ(VEXANetBkpCryptPass("Cred-Eve", out, 13), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BUFFER_TOO_SMALL);
    // A null password, a null buffer or a negative size is each refused, and the last leaves
    // ERR_BAD_PARAMETERS.
    EXPECT_EQ(VEXANetBkpCryptPass(nullptr, out, sizeof out), -1);
    EXPECT_EQ(VEXANetBkpCryptPass("Cred-Eve", nullptr, sizeof out), -1);
    EXPECT_EQ(VEXANetBkpCryptPass("Cred-Eve", out, -1), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

} // namespace
