// The configuration migrations after flashing: each step checked in the
// files it changes, the batch's result rule, and a second run (an update
// cut off and started again) that leaves the same files.
#include "migrate/config_migration.h"
#include "updater.h"

#include "board_test.h"
#include "migration_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// The information file that most tests write before a run and read back after it.
constexpr const char *kInfo = "/etc/vexainfo.conf";
// The serial number the language step reads. The language test overwrites it and puts the saved
// text back at its end, because it is shared board state.
constexpr const char *kSerial = "/proc/sys/kernel/vexa_serial";
// The baseline information file. Expected contents are written as kBaseInfo plus the keys a step
// adds, so a step that appends must leave these two lines first and untouched.
const std::string kBaseInfo = "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\n";

using migrationtest::Meta;
using migrationtest::MetaOf;

// EEXIST counts as success because SetUp runs before every test on the same board tree. An ASSERT
// inside this void helper only returns from the helper, not from the calling test.
void MakeDir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST, true) << path; }

// Messages at LOG_ERR since the last SyslogClear. Comparing this with an empty vector therefore
// means the step logged no error during this test.
std::vector<std::string> ErrorMessages() { return boardtest::SyslogMessages(LOG_ERR); }

// Substring match, so a case can give the part of a message it cares about, such as the errno
// text, without the rest.
bool Logged(const std::string &text) {
    const std::vector<std::string> messages = ErrorMessages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string &m) { return m.find(text) != std::string::npos; });
}

// Each test starts with default globals and with none of the listed files. UPDTUpdateConfig treats
// a missing file as no error, so a file left by an earlier test would change what a step does.
class ConfigMigration : public ::testing::Test {
protected:
    void SetUp() override {
        // Flags left set by an earlier test would make UPDTUpdateConfig run steps this test does
        // not expect.
        gUpdate = UpdateState{};
        gMigration = MigrationFlags{};
        MakeDir("/usr/vexa/etc");
        MakeDir("/usr/vexa/etc/rc.d");
        boardtest::WriteFile(kInfo, kBaseInfo);
        // The files the steps rewrite or remove. A leftover copy would make a "removed" or "not
        // created" check pass or fail for the wrong reason.
        for (const char *path : {"/etc/crontab", "/etc/passwd", "/etc/shadow", "/etc/group", "/etc/mail",
                                 "/etc/vexauser.conf", "/usr/vexa/etc/manutil.conf", "/usr/vexa/etc/php.ini"})
            unlink(path);
        // Clears the log so that ErrorMessages and Logged see only this test's messages.
        boardtest::SyslogClear();
    }
};

// Runs F, then again, and checks PATH holds EXPECTED after each run.
template <typename F>
void RunTwice(F migrate, const char *path, const std::string &expected) {
    // The second run stands for an update that was cut off and started again. The same content
    // after it shows the step does not append or rewrite a second time.
    migrate();
    EXPECT_EQ(boardtest::ReadFile(path), expected) << "first run";
    migrate();
    EXPECT_EQ(boardtest::ReadFile(path), expected) << "second run";
}

// The batch result comes from its first steps only. A failure to update manutil.conf returns -1,
// while a failure to remove php.ini is logged but still returns 0.
TEST_F(ConfigMigration, OnlyTheFirstStepsDecideTheResult) {
    // No flag set: the steps that run always. A missing file is no error.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    // With no flag set and none of the files present, the always-run steps succeed and log
    // nothing.
    EXPECT_EQ(ErrorMessages(), std::vector<std::string>{});

    // When both files exist, the always-run steps delete them.
    boardtest::WriteFile("/usr/vexa/etc/manutil.conf", "x");
    boardtest::WriteFile("/usr/vexa/etc/php.ini", "x");
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_FALSE(boardtest::FileExists("/usr/vexa/etc/manutil.conf"));
    EXPECT_FALSE(boardtest::FileExists("/usr/vexa/etc/php.ini"));

    // A file that cannot be removed: a directory in its place.
    struct Case {
        const char *path;
        int result;
        const char *logged;
    };
    // Each case puts a directory where the file should be, so removing it fails with "Is a
    // directory". The different log texts tell which step failed.
    const Case cases[] = {
        {"/usr/vexa/etc/manutil.conf", -1, "(UPDTUpdateConfig) Failed to update [/usr/vexa/etc/manutil.conf], errno=(21)[Is a directory]"},
        {"/usr/vexa/etc/php.ini", 0, "(UPDTUpdateConfig) Failed to remove /usr/vexa/etc/php.ini, errno=(21)[Is a directory]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        boardtest::SyslogClear();
        // The directory makes the unlink in the step fail, which produces the logged errno.
        MakeDir(c.path);
        EXPECT_EQ(UPDTUpdateConfig(), c.result);
        EXPECT_TRUE(Logged(c.logged));
        // Removes the directory so the next case and later tests see no file at that path.
        rmdir(c.path);
    }
}

// Each of the four files goes only while its own flag is set. The build boundaries in the cases
// match the flag thresholds in the flags test: 107, 210, 250 and 251.
TEST_F(ConfigMigration, ObsoleteFilesGoUnderTheirFlags) {
    // The order here matches the index into each case's removed vector.
    const char *files[] = {"/usr/vexa/etc/rc.atalk", "/usr/vexa/etc/papd.conf", "/etc/profile",
                           "/usr/vexa/etc/rc.d/S78JumboFrame.sh"};
    struct Case {
        int build;
        std::vector<bool> removed;
    };
    // Trace for build 250: it is above 107 and 210, so the first two files stay. It is not above
    // 250 or 251, so the last two are removed.
    const Case cases[] = {
        {107, {true, true, true, true}},
        {108, {false, true, true, true}},
        {210, {false, true, true, true}},
        {250, {false, false, true, true}},
        {251, {false, false, false, true}},
        {252, {false, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        // Rewritten for each case because the previous case may have removed them.
        for (const char *f : files) boardtest::WriteFile(f, "old");
        // Resets the flags so only this build's flags are set.
        gMigration = MigrationFlags{};
        UPDTSetMigrationFlags(c.build);
        // The system FTP accounts of the oldest builds are not this test's.
        gMigration.systemFtpAccounts = false;
        EXPECT_EQ(UPDTUpdateConfig(), 0);
        for (size_t i = 0; i < c.removed.size(); ++i)
            EXPECT_EQ(boardtest::FileExists(files[i]), !c.removed[i]) << files[i];
    }
    // Removes whatever the last case (252) left behind.
    for (const char *f : files) unlink(f);
}

TEST_F(ConfigMigration, CrontabLosesTheVacuumAndLogCleanupLinesOnly) {
    // The two log-cleanup lines that are kept differ from the removed one only in file name. The
    // *.htm line is a prefix of the removed *.html line, so the step must match the whole command.
    // substr(0, 14) is "SHELL=/bin/sh\n", so the removed *.html line sits between the SHELL line
    // and the rest.
    const std::string kept = "SHELL=/bin/sh\n"
                             "0\t4\t*\t*\t*\troot\t/usr/bin/cleanup\n"
                             "5\t1\t*\t*\t*\troot\t/bin/rm -f /var/log/old.html\n"
                             "6\t1\t*\t*\t*\troot\t/bin/rm -f /var/log/*.htm\n";
    boardtest::WriteFile("/etc/crontab", "0\t3\t*\t*\t*\troot\t/usr/vexa/pgsql/bin/vacuumdb -a\n" + kept.substr(0, 14) +
                                             "1\t3\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n" + kept.substr(14) +
                                             "2\t3\t*\t*\t0\troot\tvacuumdb photo\n");
    // A non-default mode and group, which the rewrite must carry over. This is checked after both
    // runs.
    ASSERT_EQ(chmod("/etc/crontab", 0600), 0);
    ASSERT_EQ(chown("/etc/crontab", 0, 25), 0);
    RunTwice(UPDTCleanCrontab, "/etc/crontab", kept);
    const Meta meta = MetaOf("/etc/crontab");
    EXPECT_EQ(meta.mode, 0600u);
    EXPECT_EQ(meta.gid, 25u);
    // Removing lines is not an error.
    EXPECT_EQ(ErrorMessages(), std::vector<std::string>{});

    // No crontab: none is made.
    unlink("/etc/crontab");
    // With no crontab the step creates none.
    UPDTCleanCrontab();
    EXPECT_FALSE(boardtest::FileExists("/etc/crontab"));
}

// Shows how MTUValue is migrated under the two MTU flags.
TEST_F(ConfigMigration, OldMtuValuesEndInTheEthernetKey) {
    struct Case {
        int build;
        const char *mtuValue;
        std::string expected;
    };
    // Build 300 has both flags (thresholds 308 and 547): the value is mapped, 9000 to 8000 and
    // 4074 to 4000, then moved to eth0_mtu. Build 500 only moves the value. Build 600 has neither
    // flag and keeps MTUValue.
    const Case cases[] = {
        {300, "9000", kBaseInfo + "eth0_mtu=\"8000\"\n"},
        {300, "4074", kBaseInfo + "eth0_mtu=\"4000\"\n"},
        {308, "1500", kBaseInfo + "eth0_mtu=\"1500\"\n"},
        {500, "9000", kBaseInfo + "eth0_mtu=\"9000\"\n"},
        {547, "4074", kBaseInfo + "eth0_mtu=\"4074\"\n"},
        {600, "9000", kBaseInfo + "MTUValue=\"9000\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        gMigration = MigrationFlags{};
        UPDTSetMigrationFlags(c.build);
        // Builds up to 229 also set the FTP account flag. Clearing it keeps that step out of this
        // batch.
        gMigration.systemFtpAccounts = false;
        boardtest::WriteFile(kInfo, kBaseInfo + "MTUValue=\"" + c.mtuValue + "\"\n");
        // The lambda checks the return value on both runs, not only the file.
        RunTwice([] { EXPECT_EQ(UPDTUpdateConfig(), 0); }, kInfo, c.expected);
    }
    // Without MTUValue nothing is added.
    gMigration = MigrationFlags{};
    UPDTSetMigrationFlags(300);
    gMigration.systemFtpAccounts = false;
    boardtest::WriteFile(kInfo, kBaseInfo);
    RunTwice([] { EXPECT_EQ(UPDTUpdateConfig(), 0); }, kInfo, kBaseInfo);
}

// eth0_mtu is copied to bond0_mtu with the key eth0_mtu kept. The second run adds no duplicate
// bond0_mtu. Without eth0_mtu, nothing is written.
TEST_F(ConfigMigration, BondTakesTheEthernetMtu) {
    boardtest::WriteFile(kInfo, kBaseInfo + "eth0_mtu=\"9000\"\n");
    RunTwice(UPDTMigrateBondMtu, kInfo, kBaseInfo + "eth0_mtu=\"9000\"\nbond0_mtu=\"9000\"\n");
    boardtest::WriteFile(kInfo, kBaseInfo);
    RunTwice(UPDTMigrateBondMtu, kInfo, kBaseInfo);
}

// /home/x and /volume1/x homes become /var/services/homes/x. /root and /nonexist stay. The DOM\bob
// line, whose name holds a backslash, is absent from the result.
TEST_F(ConfigMigration, UserHomesMoveIntoTheHomesShare) {
    boardtest::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                        "admin:x:1024:100:System default user:/home/admin:/bin/sh\n"
                                        "guest:x:1025:100:Guest:/nonexist:/bin/sh\n"
                                        "anna:x:1026:100:Anna B:/volume1/anna:/bin/sh\n"
                                        "DOM\\bob:x:1027:100::/home/bob:/bin/sh\n"
                                        "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n");
    // Starts at 0600 so the 0644 check shows the step sets the mode and does not just inherit it.
    ASSERT_EQ(chmod("/etc/passwd", 0600), 0);
    RunTwice(UPDTMigratePasswdHomes, "/etc/passwd",
             "root:x:0:0:root:/root:/bin/sh\n"
             "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
             "guest:x:1025:100:Guest:/nonexist:/bin/sh\n"
             "anna:x:1026:100:Anna B:/var/services/homes/anna:/bin/sh\n"
             "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n");
    EXPECT_EQ(MetaOf("/etc/passwd").mode, 0644u);
    EXPECT_EQ(ErrorMessages(), std::vector<std::string>{});
    // No temporary file is left beside it.
    for (const std::string &name : boardtest::ListDirectory("/etc"))
        EXPECT_EQ(name.rfind("passwd.", 0), std::string::npos) << name;
}

// Only anna and carl are listed, as name:number:mail. The mail comes from /etc/mail and is empty
// for carl. The number depends only on download_enabled; an absent key gives the same line as
// "no".
TEST_F(ConfigMigration, PrivilegeFileListsUserAccountsWithTheirMail) {
    boardtest::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                        "admin:x:1024:100::/var/services/homes/admin:/bin/sh\n"
                                        "guest:x:1025:100::/nonexist:/bin/sh\n"
                                        "anna:x:1026:100::/var/services/homes/anna:/bin/sh\n"
                                        "carl:x:1030:100::/var/services/homes/carl:/bin/sh\n");
    boardtest::WriteFile("/etc/shadow", "root:*:1:0:99999:7:::\nadmin:*:1:0:99999:7:::\nguest:*:1:0:99999:7:::\n"
                                        "anna:*:1:0:99999:7:::\ncarl:*:1:0:99999:7:::\n");
    boardtest::WriteFile("/etc/mail", "anna=\"anna@example.com\"\n");
    struct Case {
        const char *downloads;
        const char *expected;
    };
    const Case cases[] = {
        {"download_enabled=\"yes\"\n", "anna:11:anna@example.com\ncarl:11:\n"},
        {"download_enabled=\"no\"\n", "anna:3:anna@example.com\ncarl:3:\n"},
        {"", "anna:3:anna@example.com\ncarl:3:\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.downloads);
        boardtest::WriteFile(kInfo, kBaseInfo + c.downloads);
        // The second run yields the same text, so the file is written fresh each run rather than
        // appended to.
        RunTwice(UPDTCreateUserPrivilegeFile, "/etc/vexauser.conf", c.expected);
        EXPECT_EQ(MetaOf("/etc/vexauser.conf").mode, 0644u);
    }
}

// Two calls add each of dovecot and postfix once to group, passwd and shadow. The new lines go at
// the top and the existing lines, such as maildrop, stay.
TEST_F(ConfigMigration, MailServiceAccountsAreAddedOnce) {
    boardtest::WriteFile("/etc/group", "root:x:0:\nmaildrop:x:126:\n");
    boardtest::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    boardtest::WriteFile("/etc/shadow", "root:*:1:0:99999:7:::\n");
    UPDTAddMailServiceAccounts();
    UPDTAddMailServiceAccounts();
    EXPECT_EQ(boardtest::ReadFile("/etc/group"), "dovecot:x:143:dovecot\npostfix:x:125:postfix\nroot:x:0:\n"
                                                 "maildrop:x:126:\n");
    EXPECT_EQ(boardtest::ReadFile("/etc/passwd"), "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
                                                  "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
                                                  "root:x:0:0:root:/root:/bin/sh\n");
    EXPECT_EQ(boardtest::ReadFile("/etc/shadow"), "dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\n"
                                                  "root:*:1:0:99999:7:::\n");
    EXPECT_EQ(ErrorMessages(), std::vector<std::string>{});
}

// The system accounts go into passwd and shadow one after the other (and
// their groups into group): cut at every rename and run again, every file
// has each of them once.
TEST_F(ConfigMigration, SystemAccountsCutAtEveryRenameAreInEveryFileOnce) {
    // Each case names a migration and what the three files must hold after it, however it was cut.
    struct Case {
        const char *name;
        void (*migrate)();
        std::string passwd, shadow, group;
        int renames; // a first line into a file is a rewrite
    };
    const std::string root = "root:x:0:0:root:/root:/bin/sh\n";
    const std::string rootShadow = "root:*:1:0:99999:7:::\n";
    // The mail service step makes 6 renames and the FTP step makes 5. The check at the end catches
    // a rewrite that was added or dropped.
    const Case cases[] = {
        {"mail service", UPDTAddMailServiceAccounts,
         "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
         "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n" + root,
         "dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\n" + rootShadow,
         "dovecot:x:143:dovecot\npostfix:x:125:postfix\nroot:x:0:\nmaildrop:x:126:\n", 6},
        {"FTP", [] { EXPECT_EQ(UPDTAddSystemFtpAccounts(), 0); },
         "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
         "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n" + root,
         "ftp:*:10933:0:99999:7:::\nanonymous:*:10933:0:99999:7:::\n" + rootShadow,
         "ftp:x:21:nobody,ftp,nobody\nroot:x:0:\nmaildrop:x:126:\n", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first lambda sets up the files before each attempt, the migration is cut and run
        // again, and the last lambda checks the final files. Its result is compared with the
        // case's count.
        const int renames = migrationtest::CutAtEveryRename(
            [&] {
                // All three files are reset so each cut attempt starts from the same board.
                boardtest::WriteFile("/etc/group", "root:x:0:\nmaildrop:x:126:\n");
                boardtest::WriteFile("/etc/passwd", root);
                boardtest::WriteFile("/etc/shadow", rootShadow);
            },
            c.migrate,
            [&] {
                EXPECT_EQ(boardtest::ReadFile("/etc/passwd"), c.passwd);
                EXPECT_EQ(boardtest::ReadFile("/etc/shadow"), c.shadow);
                EXPECT_EQ(boardtest::ReadFile("/etc/group"), c.group);
            });
        EXPECT_EQ(renames, c.renames);
    }
}

// In the serials used here, region "M" and "N" differ only in the fifth character.
TEST_F(ConfigMigration, LanguageKeysFollowTheSalesRegion) {
    const std::string original = boardtest::ReadFile(kSerial);
    struct Case {
        const char *serial;
        const char *before;
        const char *after;
    };
    // Region M turns language "enu" into "def" and keeps "jpn". Other regions turn "jpn" into
    // language "def", maillang "enu" and codepage "enu", and "JPN" counts as well. Values that are
    // not Japanese stay as they are in both regions.
    const Case cases[] = {
        {"B5K1M00123", "language=\"enu\"\nmaillang=\"jpn\"\ncodepage=\"enu\"\n",
         "language=\"def\"\nmaillang=\"jpn\"\ncodepage=\"enu\"\n"},
        {"B5K1N00123", "language=\"jpn\"\nmaillang=\"JPN\"\ncodepage=\"jpn\"\n",
         "language=\"def\"\nmaillang=\"enu\"\ncodepage=\"enu\"\n"},
        {"B5K1N00123", "language=\"enu\"\nmaillang=\"fre\"\ncodepage=\"utf8\"\n",
         "language=\"enu\"\nmaillang=\"fre\"\ncodepage=\"utf8\"\n"},
        {"B5K1M00123", "language=\"jpn\"\nmaillang=\"jpn\"\ncodepage=\"jpn\"\n",
         "language=\"jpn\"\nmaillang=\"jpn\"\ncodepage=\"jpn\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + c.before);
        // Written with a trailing newline, as the step reads it from a line.
        boardtest::WriteFile(kSerial, std::string(c.serial) + "\n");
        boardtest::WriteFile(kInfo, kBaseInfo + c.before);
        RunTwice(UPDTMigrateLanguageKeys, kInfo, kBaseInfo + c.after);
    }
    // No serial number: logged, and the unit counts as not region "M".
    boardtest::WriteFile(kSerial, "");
    boardtest::WriteFile(kInfo, kBaseInfo + "language=\"jpn\"\n");
    boardtest::SyslogClear();
    UPDTMigrateLanguageKeys();
    EXPECT_EQ(boardtest::ReadFile(kInfo), kBaseInfo + "language=\"def\"\n");
    EXPECT_TRUE(Logged("Failed to get serial number from flash."));
    // Puts the serial back for the tests that follow.
    boardtest::WriteFile(kSerial, original);
}

// A board whose user-made "ftp" account (1030, with a password) and "ftp1"
// account, and "ftp", "ftp1" and "ftp2" groups, hold the names the new
// build needs or the first names a copy would take.
void WriteUserMadeFtpEntries() {
    // Removes state an earlier copy could have left: the .db. files in /tmp, the event log the
    // copies are recorded in, and the update record.
    for (const std::string &name : boardtest::ListDirectory("/tmp"))
        if (name.rfind(".db.", 0) == 0) unlink(("/tmp/" + name).c_str());
    unlink("/var/log/vexasys.log");
    unlink("/etc/vexaupdate.record");
    // Directory for smbpasswd, which holds an entry for the "ftp" account that a copy must follow.
    MakeDir("/usr/vexa/etc/private");
    // In passwd, ftp1 is taken, so a copy of the user "ftp" goes to ftp2. In group, ftp1 and ftp2
    // are taken, so the group copy goes to ftp3.
    boardtest::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                        "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                                        "ftp:x:1030:100:Shared:/var/services/homes/ftp:/bin/sh\n"
                                        "ftp1:x:1031:100:Other:/var/services/homes/ftp1:/bin/sh\n");
    boardtest::WriteFile("/etc/shadow", "root:*:1:0:99999:7:::\nadmin:$1$a$0000000000000000000000:1:0:99999:7:::\n"
                                        "ftp:$1$f$1111111111111111111111:1:0:99999:7:::\n"
                                        "ftp1:$1$g$2222222222222222222222:1:0:99999:7:::\n");
    // Filler hash field for the smbpasswd line.
    const std::string hash(32, '3');
    boardtest::WriteFile("/usr/vexa/etc/private/smbpasswd",
                         "ftp:1030:" + hash + ":" + hash + ":[U          ]:LCT-4A000000:\n");
    boardtest::WriteFile("/etc/vexauser.conf", "#$_@UID__INDEX@_$1031$\n# record user misc\nadmin:31:\n");
    boardtest::WriteFile("/etc/group", "#$_@GID__INDEX@_$65537$\nroot:x:0:\nusers:x:100:\nftp:x:1030:admin\n"
                                       "ftp1:x:65536:\nftp2:x:65537:\n");
    boardtest::WriteFile("/etc/group_desc", "");
}

// Occurrences of a text in the system event log.
size_t EventLogCount(const std::string &text) {
    const std::string log = boardtest::ReadFile("/var/log/vexasys.log");
    size_t count = 0;
    // The search resumes one character past each hit, so overlapping hits are counted too.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// User-made "ftp" group and account with identifiers above 1024 are copied
// to the first free names, once; the system accounts are added.
TEST_F(ConfigMigration, UserMadeFtpEntriesAreCopiedOnce) {
    WriteUserMadeFtpEntries();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Both runs must see one group copy (ftp3 and no ftp4) and one user copy (ftp2 and no
        // ftp3). The original ftp lines stay, and anonymous is added at the top of passwd.
        EXPECT_EQ(UPDTAddSystemFtpAccounts(), 0);
        const std::string group = boardtest::ReadFile("/etc/group");
        EXPECT_NE(group.find("\nftp3:x:1030:admin\n"), std::string::npos) << group;
        EXPECT_EQ(group.find("ftp4:"), std::string::npos) << group;
        EXPECT_NE(group.find("\nftp:x:1030:admin\n"), std::string::npos) << group;
        const std::string passwd = boardtest::ReadFile("/etc/passwd");
        EXPECT_NE(passwd.find("\nftp2:x:"), std::string::npos) << passwd;
        EXPECT_EQ(passwd.find("ftp3:"), std::string::npos) << passwd;
        EXPECT_NE(passwd.find("\nftp:x:1030:100:Shared:"), std::string::npos) << passwd;
        EXPECT_EQ(passwd.rfind("anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n", 0), 0u) << passwd;
        const std::string shadow = boardtest::ReadFile("/etc/shadow");
        // The user copy carries ftp's password hash over into shadow.
        EXPECT_NE(shadow.find("\nftp2:$1$f$1111111111111111111111:"), std::string::npos) << shadow;
        // Equal first and last positions, together with the check at 408, mean anonymous appears
        // exactly once in shadow after both runs.
        EXPECT_EQ(shadow.find("anonymous:"), shadow.rfind("anonymous:")) << shadow;
    }
    // Each copy once in the event log: the old and the new name.
    for (const char *text : {"ftpftp3", "ftpftp2"}) EXPECT_EQ(EventLogCount(text), 1u) << text;
}

// An account that looks like a copy an earlier run would have made (the
// same description and expiry, the copies' group, the empty password) but
// that the migration did not record making is somebody else's: it keeps
// its password, and the copy goes to the next free name.
TEST_F(ConfigMigration, OnlyACopyTheMigrationRecordedIsTakenForOne) {
    WriteUserMadeFtpEntries();
    VEXAUSER *made = nullptr;
    // Makes ftp2 through the user library rather than through the migration, so the migration has
    // no record of having made it.
    ASSERT_EQ(VEXAUserAlloc(&made, "ftp2", "", -1, 100, "Shared", "", "", 0, "", 0), 0);
    ASSERT_EQ(VEXAUserSet(nullptr, made), 0);
    // Releases the structure VEXAUserAlloc filled, after VEXAUserSet has written it.
    std::free(made);
    const std::string before = boardtest::ReadFile("/etc/shadow");
    // The lookalike's shadow text from its own line onward. Its first line must be unchanged after
    // the run.
    const std::string lookalike = before.substr(before.find("\nftp2:") + 1);

    EXPECT_EQ(UPDTAddSystemFtpAccounts(), 0);
    const std::string passwd = boardtest::ReadFile("/etc/passwd");
    // ftp2 is taken by the lookalike, so the user copy moves to ftp3 with ftp's hash.
    EXPECT_NE(passwd.find("\nftp3:x:"), std::string::npos) << passwd;
    const std::string shadow = boardtest::ReadFile("/etc/shadow");
    EXPECT_NE(shadow.find("\nftp3:$1$f$1111111111111111111111:"), std::string::npos) << shadow;
    EXPECT_NE(shadow.find("\n" + lookalike.substr(0, lookalike.find('\n') + 1)), std::string::npos) << shadow;
    // No copy went to ftp2. Both the group and the user were copied to ftp3, which gives two hits.
    EXPECT_EQ(EventLogCount("ftpftp2"), 0u);
    // The group "ftp" is copied to "ftp3" as well.
    EXPECT_EQ(EventLogCount("ftpftp3"), 2u);
}

// The copy of "ftp" cut at every rename (its record, the account, its
// password, the record of its completion) and run again: one copy, with
// ftp's password, logged once.
TEST_F(ConfigMigration, ACopyCutAtEveryRenameIsMadeOnce) {
    // Each cut is followed by a second run. Whatever the cut, there must be one ftp2 copy with
    // ftp's hash and one log entry. At least four renames correspond to the four steps in the
    // comment above.
    const int renames = migrationtest::CutAtEveryRename(
        WriteUserMadeFtpEntries, [] { EXPECT_EQ(UPDTCopyConflictUser("ftp"), 0); },
        [] {
            const std::string passwd = boardtest::ReadFile("/etc/passwd");
            EXPECT_NE(passwd.find("\nftp2:x:"), std::string::npos) << passwd;
            EXPECT_EQ(passwd.find("ftp3:"), std::string::npos) << passwd;
            const std::string shadow = boardtest::ReadFile("/etc/shadow");
            EXPECT_NE(shadow.find("\nftp2:$1$f$1111111111111111111111:"), std::string::npos) << shadow;
            EXPECT_EQ(shadow.find("ftp3:"), std::string::npos) << shadow;
            EXPECT_EQ(EventLogCount("ftpftp2"), 1u);
        });
    EXPECT_GE(renames, 4);
}

} // namespace
