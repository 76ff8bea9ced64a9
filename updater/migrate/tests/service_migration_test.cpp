// The service settings migrations: the FTP passive port window, the rsync
// daemon's configuration and secrets, the smmsp group and the code page
// keys. Each is checked in its files afterwards, and run a second time (an
// update cut off and started again) to leave the same files.
#include "migrate/service_migration.h"
#include "updater.h"

#include "board_test.h"
#include "migration_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// The main settings file, which the FTP port and code page tests rewrite whole with Put before
// each case, so no case sees another's leftovers.
constexpr const char *kInfo = "/etc/vexainfo.conf";
constexpr const char *kRsyncdConf = "/etc/rsyncd.conf";
constexpr const char *kSecrets = "/etc/rsyncd.secrets";
constexpr const char *kGroup = "/etc/group";

using migrationtest::Meta;
using migrationtest::MetaOf;

// Unlinking first makes WriteFile create a new file, so the mode and owner set next are the only
// ones a migration starts from; a failed ASSERT here returns from this helper only, and the
// calling test goes on.
void Put(const char *path, const std::string &text, mode_t mode, uid_t uid, gid_t gid) {
    unlink(path);
    boardtest::WriteFile(path, text);
    ASSERT_EQ(chmod(path, mode), 0);
    ASSERT_EQ(chown(path, uid, gid), 0);
}

// Matches a substring of any message at that priority, so a test can name the stable part of a
// message and leave out its errno text.
bool Logged(int priority, const std::string &text) {
    const std::vector<std::string> messages = boardtest::SyslogMessages(priority);
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string &m) { return m.find(text) != std::string::npos; });
}

// Every logged message, one per line; it is streamed after a failed log check so the failure shows
// what was logged instead.
std::string AllLogs() {
    std::string all;
    for (const boardtest::SyslogRecord &r : boardtest::SyslogRecords()) all += r.message + "\n";
    return all;
}

// Runs migrate once, checks the file, runs it again and checks the same.
template <typename F>
void RunTwice(F migrate, const char *path, const std::string &expected) {
    migrate();
    EXPECT_EQ(boardtest::ReadFile(path), expected) << "first run";
    // An equal file after the second run means the migration recognises its own result, for
    // example it does not cap a capped port again or insert a second line.
    migrate();
    EXPECT_EQ(boardtest::ReadFile(path), expected) << "second run";
}

class ServiceMigration : public ::testing::Test {
protected:
    // The temporary secrets file is removed so the checks that none remains judge only this test's
    // run, and syslog is cleared so Logged sees only this test's messages.
    void SetUp() override {
        unlink("/etc/rsyncd.secrets.tmp");
        boardtest::SyslogClear();
    }
};

TEST_F(ServiceMigration, FtpPortWindowIsCappedAt128Ports) {
    struct Case {
        const char *low, *high; // nullptr: key absent
        const char *expectedHigh;
    };
    // The window runs 128 ports from the low port: 1000 gives 1000 + 127 = 1127, and 55536 + 127 =
    // 55663 is already in range. With neither key present nothing is written and the file stays as
    // it was.
    const Case cases[] = {
        {"55536", "55663", "55663"}, // 128 ports: unchanged
        {"55536", "55664", "55663"},
        {"1000", "60000", "1127"},
        {nullptr, "200", "127"}, // absent low port reads as 0
        {nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.high ? c.high : "none");
        std::string text = "model=\"x\"\n";
        if (c.low) text += std::string("ftplowport=\"") + c.low + "\"\n";
        if (c.high) text += std::string("ftphighport=\"") + c.high + "\"\n";
        Put(kInfo, text, 0644, 0, 0);
        std::string expected = text;
        // Only the high value differs, and its first occurrence is its own key's value in every
        // case, since neither the model nor a low value contains it.
        if (c.high && std::string(c.high) != c.expectedHigh) {
            expected.replace(expected.find(c.high), std::string(c.high).size(), c.expectedHigh);
        }
        RunTwice([] { EXPECT_EQ(UpdateFTPPassivePortRange(), 0); }, kInfo, expected);
        // The rewrite keeps the file's mode.
        EXPECT_EQ(MetaOf(kInfo).mode, 0644u);
    }
}

TEST_F(ServiceMigration, FtpPortWindowFailsWhenTheSettingsCannotBeRead) {
    unlink(kInfo);
    ASSERT_EQ(mkdir(kInfo, 0755), 0); // a directory cannot be read as a file
    EXPECT_LT(UpdateFTPPassivePortRange(), 0);
    rmdir(kInfo);
    EXPECT_TRUE(Logged(LOG_ERR, "UpdateFTPPassivePortRange) VLIBFileGetKeyValue(SZF_VEXA_INFO, SZK_FTP_LOW_PORT) fail"))
        << AllLogs();
}

TEST_F(ServiceMigration, RsyncdConfRunsWithoutChrootAndSecretsGetTheirGroup) {
    struct Case {
        const char *conf; // nullptr: no file
        const char *expected;
    };
    // "use chroot = no" goes on the line after the lock file line, at the start of the line rather
    // than with the lock line's indent. A line already present stops a second one, and with no
    // conf file none is created.
    const Case cases[] = {
        {"uid = root\n  lock file = /var/run/rsyncd.lock\nlog file = x\n",
         "uid = root\n  lock file = /var/run/rsyncd.lock\nuse chroot = no\nlog file = x\n"},
        {"uid = root\nuse chroot = no\n", "uid = root\nuse chroot = no\n"},
        {"uid = root\n", "uid = root\n"}, // no lock file line: nothing inserted
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf ? c.conf : "none");
        unlink(kRsyncdConf);
        if (c.conf) Put(kRsyncdConf, c.conf, 0600, 0, 0);
        // Secrets start at 0666 owned by uid and gid 1, so every case shows them reset to 0640,
        // root and group 25 whether or not a conf exists, with their text untouched.
        Put(kSecrets, "u:p|c\n", 0666, 1, 1);
        if (c.conf) {
            RunTwice(UpdateRsyncdConf, kRsyncdConf, c.expected);
            // The conf is left at 0644 even though it started at 0600.
            EXPECT_EQ(MetaOf(kRsyncdConf).mode, 0644u);
        } else {
            UpdateRsyncdConf();
            EXPECT_FALSE(boardtest::FileExists(kRsyncdConf));
        }
        const Meta secrets = MetaOf(kSecrets);
        EXPECT_EQ(secrets.mode, 0640u);
        EXPECT_EQ(secrets.uid, 0u);
        EXPECT_EQ(secrets.gid, 25u);
        EXPECT_EQ(boardtest::ReadFile(kSecrets), "u:p|c\n");
    }
}

TEST_F(ServiceMigration, SecretsAreStoredBase64Encoded) {
    Put(kSecrets,
        "alice:first|abc\n"          // three letters: encoded, the terminator ends the input
        "bob:first|abcd\n"           // already decodes: kept
        "  \"carol:first|s3cret!\"  \n" // trimmed, then encoded with its terminator
        "dave:nobar\n"               // no "|": dropped
        "eve:first|\n",              // empty credential decodes: kept
        0644, 1, 1);
    // Line order is kept and only lines without "|" are removed.
    RunTwice(CheckAndUpdateRsyncdSecrets, kSecrets,
             "alice:first|YWJj\n"
             "bob:first|abcd\n"
             "carol:first|czNjcmV0IQA=\n"
             "eve:first|\n");
    const Meta meta = MetaOf(kSecrets);
    EXPECT_EQ(meta.mode, 0640u);
    EXPECT_EQ(meta.uid, 0u);
    EXPECT_EQ(meta.gid, 25u);
    EXPECT_FALSE(boardtest::FileExists("/etc/rsyncd.secrets.tmp"));
    // The debug log tells lengths, never a credential.
    const std::string logs = AllLogs();
    // Both raw and encoded forms are listed; neither kind may appear in any log message.
    for (const char *secret : {"abc", "s3cret", "czNjcmV0", "YWJj"}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in " << logs;
    }
    EXPECT_TRUE(Logged(LOG_DEBUG, "szEncodePass len=12")) << logs;
}

TEST_F(ServiceMigration, MissingSecretsFileIsLoggedAndLeftAlone) {
    // With no secrets file nothing is created, not even the temporary file, and the open failure
    // is logged with errno 2, which is ENOENT.
    unlink(kSecrets);
    CheckAndUpdateRsyncdSecrets();
    EXPECT_FALSE(boardtest::FileExists(kSecrets));
    EXPECT_FALSE(boardtest::FileExists("/etc/rsyncd.secrets.tmp"));
    EXPECT_TRUE(Logged(LOG_ERR, "updater (CheckAndUpdateRsyncdSecrets):")) << AllLogs();
    EXPECT_TRUE(Logged(LOG_ERR, "fail to open [/etc/rsyncd.secrets]! errno=2/")) << AllLogs();
}

TEST_F(ServiceMigration, SmmspGroupGetsAdminWithoutLosingMembers) {
    struct Case {
        const char *line, *expected;
    };
    // "admin" goes in just before "nobody" wherever it stands, or at the end when "nobody" is
    // absent. The root and users lines around it stay as they are, even though users lists smmsp.
    const Case cases[] = {
        {"smmsp:x:25:user1,nobody", "smmsp:x:25:user1,admin,nobody"},
        {"smmsp:x:25:user1", "smmsp:x:25:user1,admin"},
        {"smmsp:x:25:sysadmin", "smmsp:x:25:sysadmin"},
        {"smmsp:x:25:nobody", "smmsp:x:25:admin,nobody"},
        {"smmsp:x:25:nobody,user1", "smmsp:x:25:nobody,admin,user1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string before = std::string("root:x:0:\n") + c.line + "\nusers:x:100:smmsp\n";
        Put(kGroup, before, 0644, 0, 0);
        RunTwice(CheckAndUpdateSmmspGroup, kGroup, std::string("root:x:0:\n") + c.expected + "\nusers:x:100:smmsp\n");
        const Meta meta = MetaOf(kGroup);
        EXPECT_EQ(meta.mode, 0644u);
        EXPECT_EQ(meta.uid, 0u);
    }
    // Without an smmsp line the group file is left as it was, and the failed lookup is logged with
    // the key it searched for.
    Put(kGroup, "root:x:0:\n", 0644, 0, 0);
    boardtest::SyslogClear();
    CheckAndUpdateSmmspGroup();
    EXPECT_EQ(boardtest::ReadFile(kGroup), "root:x:0:\n");
    EXPECT_TRUE(Logged(LOG_ERR, "updater (CheckAndUpdateSmmspGroup):")) << AllLogs();
    EXPECT_TRUE(Logged(LOG_ERR, "VLIBFileGetLine() failed! file=[/etc/group] key=[smmsp:]")) << AllLogs();
}

TEST_F(ServiceMigration, CodePageNumbersBecomeLanguageCodes) {
    struct Case {
        const char *value; // nullptr: key absent
        const char *code;
    };
    // Empty, non-numeric and unlisted values all become "enu", as does an absent key.
    const Case cases[] = {
        {"932", "jpn"}, {"437", "enu"}, {nullptr, "enu"}, {"852", "plk"}, {"866", "rus"}, {"936", "chs"},
        {"949", "krn"}, {"950", "cht"}, {"1254", "trk"},  {"", "enu"},    {"abc", "enu"}, {"850", "enu"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        std::string text = "model=\"x\"\n";
        if (c.value) text += std::string("codepage=\"") + c.value + "\"\n";
        // Both codepage_apple lines are removed, codepage_mediaservice is converted by the same
        // table, and "other" is kept in its place.
        text += "codepage_mediaservice=\"950\"\ncodepage_apple=\"10001\"\nother=\"1\"\ncodepage_apple=\"2\"\n";
        Put(kInfo, text, 0640, 0, 0);
        // A present codepage key is converted in place; an absent one is appended at the end of
        // the file, after the kept keys.
        RunTwice(UPDTMigrateCodepageKeys, kInfo, std::string("model=\"x\"\n") +
                     (c.value ? std::string("codepage=\"") + c.code + "\"\n" : std::string()) +
                     "codepage_mediaservice=\"cht\"\nother=\"1\"\n" +
                     (c.value ? std::string() : std::string("codepage=\"") + c.code + "\"\n"));
        // The settings file keeps its 0640 mode through the rewrite.
        EXPECT_EQ(MetaOf(kInfo).mode, 0640u);
    }
}

} // namespace
