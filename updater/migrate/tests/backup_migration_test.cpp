// The backup configuration migrations: the USB backup of old firmware
// becomes a local backup set with the same schedule, the network backup
// sets back up the folders named after them, and the configuration backup
// files move into each folder's "@app". mv and touch are recording
// stand-ins in this board: the migrations run neither.
#include "migrate/backup_migration.h"
#include "updater.h"

#include "backup_test_support.h"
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

using namespace backuptest;

constexpr const char *kInfo = "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\n";
constexpr const char *kCrontab = "# jobs\n0\t4\t*\t*\t*\troot\t/usr/bin/cleanup\n";
constexpr const char *kNetBackup = "/var/services/NetBackup";

// Creating a folder that already exists counts as success, so SetUp can make the same folders
// before every test; because the ASSERT sits in a helper, a failure ends only this helper, and the
// test goes on.
void MakeDir(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST, true) << path; }

class BackupMigration : public ::testing::Test {
protected:
    // Each test starts with no backup set files and no update record, a defaults file whose
    // "maxshares" the USB migration reads, and a share list holding b, usbshare1 and a in that
    // order, which UsbBackupOfEveryShare relies on.
    void SetUp() override {
        unlink(SZF_LOCALBKP_CONF);
        unlink(SZF_NETBKP_CONF);
        unlink("/etc/vexaupdate.record");
        MakeDir("/var/run");
        MakeDir("/usr/vexa");
        MakeDir("/usr/vexa/etc");
        boardtest::WriteFile("/etc.defaults/vexainfo.conf", std::string(kInfo) + "maxshares=\"256\"\n");
        boardtest::WriteFile("/etc/vexainfo.conf", kInfo);
        boardtest::WriteFile("/etc/crontab", kCrontab);
        boardtest::WriteFile("/usr/vexa/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n"
                                                      "[b]\n\tpath = /volume1/b\n"
                                                      "[usbshare1]\n\tpath = /volumeUSB1/usbshare\n"
                                                      "[a]\n\tpath = /volume1/a\n");
        unlink("/tmp/.db.vexashare.0844");
        // Recorded command lines are cleared here and TearDown requires the list to be still
        // empty, so every test also checks that the migrations ran no command line.
        boardtest::ClearRecordedCommands();
        boardtest::SyslogClear();
    }
    // Runs after each test body, whatever its result, so a command line run by any migration fails
    // the test it came from.
    void TearDown() override { EXPECT_EQ(boardtest::RecordedCommandLines(), std::vector<std::string>{}); }
};

TEST_F(BackupMigration, UsbBackupBecomesALocalSetWithItsSchedule) {
    // The USB backup keys lie among unrelated keys, so the test also checks that only the "usbbkp"
    // keys are removed and the other lines keep their order.
    boardtest::WriteFile("/etc/vexainfo.conf", std::string("unique=\"quillmar_powerpc_k310+_1hd\"\n"
                                                           "usbbkpshares=\"photo,music\"\n"
                                                           "usbbkpid=\"20090102030405-0011\"\n"
                                                           "supportraid=\"yes\"\n"
                                                           "usbbkpresult=\"success\"\n"));
    // The old schedule line sits before an unrelated line; the expected crontab has it removed and
    // the new line appended at the end with the same five time fields.
    boardtest::WriteFile("/etc/crontab", std::string(kCrontab) +
                                             "30\t8-20/4\t*\t*\t1,6\troot\t/usr/vexa/bin/vexausbbkp\n"
                                             "15\t2\t*\t*\t*\troot\t/usr/bin/other\n");
    UPDTMigrateUsbBackup();
    EXPECT_EQ(Errors().find("updater:"), std::string::npos) << Errors();

    const std::string sets = boardtest::ReadFile(SZF_LOCALBKP_CONF);
    EXPECT_EQ(sets.rfind("[MyBackupSet]\n", 0), 0u) << sets;
    // "last_bkp_time" comes from the identifier "20090102030405-0011": its first twelve digits
    // become "2009/01/02 03:04", and the seconds and the "-0011" are dropped.
    EXPECT_EQ(SectionLines(sets, "MyBackupSet"),
              Sorted({"\tdest_type=\"usbbkp\"", "\tdest_share=\"usbbackup\"", "\tbkp_shares=\"photo,music\"",
                      "\tbkp_apps=\"\"", "\tlast_bkp_time=\"2009/01/02 03:04\"", "\tlast_bkp_result=\"success\"",
                      "\tdest_id=\"20090102030405-0011\"", "\tincrbkp=\"0\""}));
    EXPECT_EQ(boardtest::ReadFile("/etc/vexainfo.conf"), kInfo);
    EXPECT_EQ(boardtest::ReadFile("/etc/crontab"), std::string(kCrontab) +
                                                       "15\t2\t*\t*\t*\troot\t/usr/bin/other\n"
                                                       "30\t8-20/4\t*\t*\t1,6\troot\t/usr/vexa/bin/vexalocalbkp -a "
                                                       "\"MyBackupSet\"\n");

    // Run again (an update started twice), it leaves everything as it is.
    const std::string crontab = boardtest::ReadFile("/etc/crontab");
    // The set written by the first run stays, so this second run must touch nothing, not even the
    // "usbbkpshares" key added back to the info file.
    boardtest::WriteFile("/etc/vexainfo.conf", std::string(kInfo) + "usbbkpshares=\"other\"\n");
    UPDTMigrateUsbBackup();
    EXPECT_EQ(boardtest::ReadFile(SZF_LOCALBKP_CONF), sets);
    EXPECT_EQ(boardtest::ReadFile("/etc/vexainfo.conf"), std::string(kInfo) + "usbbkpshares=\"other\"\n");
    EXPECT_EQ(boardtest::ReadFile("/etc/crontab"), crontab);
}

// The migration's three effects lie in three files (the set, the old keys,
// the crontab): cut at every rename of a whole run and run again, the set
// is written once, every old key goes, the schedule runs the set once, and
// the migration's record is gone.
TEST_F(BackupMigration, UsbBackupCutAtEveryRenameIsCompletedOnce) {
    const std::string usb = std::string(kInfo) + "usbbkpshares=\"photo,music\"\nusbbkpid=\"20090102030405-0011\"\n"
                                                 "usbbkpresult=\"success\"\n";
    const std::string crontab = std::string(kCrontab) + "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp\n";
    // Restores the state before the migration; it runs before each cut run and before each run
    // that follows it.
    auto arrange = [&] {
        unlink(SZF_LOCALBKP_CONF);
        unlink("/etc/vexaupdate.record");
        boardtest::WriteFile("/etc/vexainfo.conf", usb);
        boardtest::WriteFile("/etc/crontab", crontab);
    };
    arrange();
    UPDTMigrateUsbBackup();
    const std::string sets = boardtest::ReadFile(SZF_LOCALBKP_CONF);
    ASSERT_EQ(sets.rfind("[MyBackupSet]\n", 0), 0u) << sets;
    const std::string scheduled =
        std::string(kCrontab) + "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexalocalbkp -a \"MyBackupSet\"\n";
    ASSERT_EQ(boardtest::ReadFile("/etc/crontab"), scheduled);

    // The check lambda gives the state expected after any cut run has been followed by a full one:
    // one set, no old key, one schedule line and no record.
    const int renames = migrationtest::CutAtEveryRename(arrange, UPDTMigrateUsbBackup, [&] {
        EXPECT_EQ(boardtest::ReadFile(SZF_LOCALBKP_CONF), sets);
        EXPECT_EQ(boardtest::ReadFile("/etc/vexainfo.conf"), kInfo);
        EXPECT_EQ(boardtest::ReadFile("/etc/crontab"), scheduled);
        EXPECT_FALSE(boardtest::FileExists("/etc/vexaupdate.record"));
    });
    // The three keys, the schedule set and removed, the record.
    EXPECT_GE(renames, 5);
}

// Without shares of its own the USB backup took every ordinary share;
// without an identifier it has no last backup time; without a crontab line
// no schedule.
TEST_F(BackupMigration, UsbBackupOfEveryShare) {
    // An empty share list stands for every ordinary share: of the three shares in smb.conf,
    // "usbshare1" is left out, and "b" and "a" are expected as "a,b".
    boardtest::WriteFile("/etc/vexainfo.conf", std::string(kInfo) + "usbbkpshares=\"\"\n");
    UPDTMigrateUsbBackup();
    EXPECT_EQ(Errors().find("updater:"), std::string::npos) << Errors();
    EXPECT_EQ(SectionLines(boardtest::ReadFile(SZF_LOCALBKP_CONF), "MyBackupSet"),
              Sorted({"\tdest_type=\"usbbkp\"", "\tdest_share=\"usbbackup\"", "\tbkp_shares=\"a,b\"",
                      "\tbkp_apps=\"\"", "\tlast_bkp_time=\"\"", "\tlast_bkp_result=\"\"", "\tdest_id=\"\"",
                      "\tincrbkp=\"0\""}));
    EXPECT_EQ(boardtest::ReadFile("/etc/vexainfo.conf"), kInfo);
    EXPECT_EQ(boardtest::ReadFile("/etc/crontab"), kCrontab);
}

// For each unreadable input, the exact log line must appear, no set file may be written and the
// info file must keep its old keys, so nothing half done is left.
TEST_F(BackupMigration, UsbBackupThatCannotBeReadIsLeftAlone) {
    struct Case {
        const char *name;
        std::string defaults;
        std::string info;
        std::string log;
    };
    const std::string usb = "usbbkpshares=\"a\"\nusbbkpid=\"20090102030405-1\"\n";
    // One case has no "maxshares" in the defaults, one has a 493-character share list against
    // "maxshares" 1, and one has a 28-digit identifier.
    const Case cases[] = {
        {"no maxshares", kInfo, std::string(kInfo) + usb,
         "VLIBFileGetKeyValue() failed!! szFile=[/etc.defaults/vexainfo.conf], szKey=[maxshares], "
         "vexaerr=[0x2000]"},
        {"shares longer than the board's shares", std::string(kInfo) + "maxshares=\"1\"\n",
         std::string(kInfo) + "usbbkpshares=\"" + std::string(493, 's') + "\"\n",
         "VLIBFileGetKeyValue() failed!! szFile=[/etc/vexainfo.conf], szKey=[usbbkpshares], vexaerr=[0x0100]"},
        {"identifier too long", std::string(kInfo) + "maxshares=\"256\"\n",
         std::string(kInfo) + "usbbkpid=\"" + std::string(28, '2') + "\"\n",
         "VLIBFileGetKeyValue() failed!! szFile=[/etc/vexainfo.conf], szKey=[usbbkpid], vexaerr=[0x0100]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so Logged sees only the lines of the case being run.
        boardtest::SyslogClear();
        boardtest::WriteFile("/etc.defaults/vexainfo.conf", c.defaults);
        boardtest::WriteFile("/etc/vexainfo.conf", c.info);
        UPDTMigrateUsbBackup();
        EXPECT_TRUE(Logged("updater:", c.log)) << Errors();
        EXPECT_FALSE(boardtest::FileExists(SZF_LOCALBKP_CONF));
        EXPECT_EQ(boardtest::ReadFile("/etc/vexainfo.conf"), c.info);
    }
}

// Folder names that network users chose, each moved as it is by system
// calls: none reaches a shell (touch is a recording stand-in here).
const std::vector<std::string> kFolders = {
    "plain",        "two words",       "semi;touch injected", "$(touch injected)", "`touch injected`",
    "quote\"d",     "single'quote",    "line\nfeed",          "-rf",               "--help",
    "a && touch b", "x | touch y",
};

TEST_F(BackupMigration, NetworkSetsBackUpTheirFoldersAndFilesMove) {
    // The "unknown_key" line checks that keys the migration does not know are kept; "[two words]"
    // checks a set name that holds a space.
    boardtest::WriteFile(SZF_NETBKP_CONF, "# sets\n"
                                          "[photo]\n"
                                          "\tbkp_shares=\"photo,music\"\n"
                                          "\tbkp_server=\"srv\"\n"
                                          "\tunknown_key=\"kept\"\n"
                                          "[two words]\n"
                                          "\tbkp_shares=\"x\"\n");
    MakeDir("/var/services");
    MakeDir(kNetBackup);
    for (const std::string &name : kFolders) {
        MakeDir(std::string(kNetBackup) + "/" + name);
        boardtest::WriteFile(std::string(kNetBackup) + "/" + name + "/configbackup.dss", "config of " + name);
    }
    // One folder has its "@app" already; one has no configuration backup.
    MakeDir(std::string(kNetBackup) + "/plain/@app");
    // A folder with no configuration backup must get no "@app", and a plain file in the folder
    // must be passed over without a logged error.
    MakeDir(std::string(kNetBackup) + "/empty");
    boardtest::WriteFile(std::string(kNetBackup) + "/file", "not a folder");

    UPDTMigrateNetBackup();
    EXPECT_EQ(Errors().find("updater:"), std::string::npos) << Errors();

    const std::string sets = boardtest::ReadFile(SZF_NETBKP_CONF);
    EXPECT_EQ(sets.rfind("# sets\n[photo]\n", 0), 0u) << sets;
    const std::vector<std::string> photo = SectionLines(sets, "photo");
    const std::vector<std::string> twoWords = SectionLines(sets, "two words");
    // The "photo" set now backs up only the folder named after it, so "photo,music" becomes
    // "photo".
    for (const char *line : {"\tbkp_shares=\"photo\"", "\tbkp_server=\"srv\"", "\tunknown_key=\"kept\"",
                             "\tlast_bkp_status=\"-1\"", "\tserver_type=\"1\""}) {
        EXPECT_TRUE(std::count(photo.begin(), photo.end(), line)) << line << "\n" << sets;
    }
    // The section had three lines and must now have fifteen; only the five above are checked by
    // value.
    EXPECT_EQ(photo.size(), 15u);
    EXPECT_TRUE(std::count(twoWords.begin(), twoWords.end(), "\tbkp_shares=\"two words\"")) << sets;

    for (const std::string &name : kFolders) {
        SCOPED_TRACE(name);
        const std::string folder = std::string(kNetBackup) + "/" + name;
        EXPECT_FALSE(boardtest::FileExists(folder + "/configbackup.dss"));
        EXPECT_EQ(boardtest::ReadFile(folder + "/@app/configbackup.dss"), "config of " + name);
        struct stat st {};
        ASSERT_EQ(stat((folder + "/@app").c_str(), &st), 0);
        if (name != "plain") { // made by the move
            // Every "@app" created by the move must have mode 0777.
            EXPECT_EQ(st.st_mode & 07777, 0777u);
        }
    }
    EXPECT_FALSE(boardtest::FileExists(std::string(kNetBackup) + "/empty/@app"));

    // Run again (an update started twice), it gives the same files.
    UPDTMigrateNetBackup();
    EXPECT_EQ(boardtest::ReadFile(SZF_NETBKP_CONF), sets);
    for (const std::string &name : kFolders) {
        EXPECT_EQ(boardtest::ReadFile(std::string(kNetBackup) + "/" + name + "/@app/configbackup.dss"),
                  "config of " + name);
    }
}

// A file of sets the reader refuses is not rewritten; the files still move.
// A link in a folder is not followed.
TEST_F(BackupMigration, NetworkSetsThatCannotBeReadAndLinks) {
    // The section "[a]" appears twice, which makes the reader refuse the whole file; the file must
    // stay byte for byte as it was, while the files in the folders still move.
    const std::string file = "[a]\n\tbkp_shares=\"1\"\n[a]\n\tbkp_shares=\"2\"\n";
    boardtest::WriteFile(SZF_NETBKP_CONF, file);
    MakeDir("/var/services");
    MakeDir(kNetBackup);
    MakeDir(std::string(kNetBackup) + "/ok");
    boardtest::WriteFile(std::string(kNetBackup) + "/ok/configbackup.dss", "ok");
    // "@app" leads elsewhere, and a folder that is itself a link.
    MakeDir(std::string(kNetBackup) + "/linked");
    boardtest::WriteFile(std::string(kNetBackup) + "/linked/configbackup.dss", "linked");
    MakeDir("/tmp/elsewhere");
    // Here "@app" is a link to another folder; the move must fail with "Not a directory", leave
    // the file where it was and put nothing in "/tmp/elsewhere".
    ASSERT_EQ(symlink("/tmp/elsewhere", (std::string(kNetBackup) + "/linked/@app").c_str()), 0);
    MakeDir("/tmp/outside");
    boardtest::WriteFile("/tmp/outside/configbackup.dss", "outside");
    // Here a folder under NetBackup is itself a link, and the file in its target must not move.
    ASSERT_EQ(symlink("/tmp/outside", (std::string(kNetBackup) + "/outside").c_str()), 0);

    UPDTMigrateNetBackup();
    EXPECT_TRUE(Logged("updater:", "VEXABackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], vexaerr=[0x4000]"))
        << Errors();
    EXPECT_EQ(boardtest::ReadFile(SZF_NETBKP_CONF), file);
    EXPECT_EQ(boardtest::ReadFile(std::string(kNetBackup) + "/ok/@app/configbackup.dss"), "ok");
    EXPECT_EQ(boardtest::ReadFile(std::string(kNetBackup) + "/linked/configbackup.dss"), "linked");
    EXPECT_EQ(boardtest::ListDirectory("/tmp/elsewhere"), std::vector<std::string>{});
    EXPECT_TRUE(Logged("updater:", "Failed to move [/var/services/NetBackup/linked/configbackup.dss] to "
                       "[/var/services/NetBackup/linked/@app/configbackup.dss], errno=[20/Not a directory]"))
        << Errors();
    EXPECT_EQ(boardtest::ListDirectory("/tmp/outside"), std::vector<std::string>{"configbackup.dss"});

    // Without the backup server's folder there is nothing to move.
    boardtest::SyslogClear();
    unlink(SZF_NETBKP_CONF);
    // With the NetBackup folder renamed away and no set file, the migration must log no error and
    // must not create a set file.
    ASSERT_EQ(rename(kNetBackup, "/var/services/gone"), 0);
    UPDTMigrateNetBackup();
    EXPECT_EQ(Errors().find("updater:"), std::string::npos) << Errors();
    EXPECT_FALSE(boardtest::FileExists(SZF_NETBKP_CONF));
}

} // namespace
