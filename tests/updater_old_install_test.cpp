// Whole updates from installations of old builds: the real updater with a
// newer package, on a board installed again at each build, and afterwards
// every file the migrations concern against what the build's migrations
// must make of it, the command lines of the database tools, the indexer and
// the start script, the event log and the result. Then a configuration
// update that fails (the flash rolled back byte for byte), and power cuts
// during the migrations before and after flashing followed by a second run.
#include "updater_flash_support.h"
#include "updater_scenario.h"

#include "board_test.h"
#include "eventlog_reader.h"
#include "old_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace scenario;
using namespace flashtest;
using ::testing::ElementsAreArray;

const std::string kFactory = "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\nmaxshares=\"256\"\n";

// What the migrations of installed build B must leave in the main settings
// file of an old installation (its keys in file order).
std::string ExpectedSettings(int b) {
    std::string s = kFactory + "ftplowport=\"55536\"\n";
    s += b <= 659 ? "ftphighport=\"55663\"\n" : "ftphighport=\"55800\"\n"; // capped at 128 ports
    // Code page numbers become language codes (up to 807); Japanese then
    // goes back to the default on a unit not sold for region "M" (up to 826).
    if (b <= 807) s += "codepage=\"enu\"\ncodepage_mediaservice=\"enu\"\n";
    else s += "codepage=\"932\"\ncodepage_mediaservice=\"437\"\ncodepage_apple=\"10001\"\n";
    if (b > 547) s += "MTUValue=\"9000\"\n";
    s += b <= 826 ? "language=\"def\"\nmaillang=\"enu\"\n" : "language=\"jpn\"\nmaillang=\"jpn\"\n";
    s += "download_enabled=\"yes\"\n";
    // The USB backup's keys go with it into a local backup set (up to 681).
    if (b > 681) s += "usbbkpshares=\"photo,music\"\nusbbkpid=\"20090102030405-0011\"\nusbbkpresult=\"success\"\n";
    // The old models' default file system, recorded up to 261.
    if (b <= 261) s += "defaultfs=\"reiserfs\"\n";
    // 9000 became 8000 up to 308; the old key moves to the Ethernet key up
    // to 547.
    if (b <= 308) s += "eth0_mtu=\"8000\"\n";
    else if (b <= 547) s += "eth0_mtu=\"9000\"\n";
    return s;
}

std::string ExpectedPasswd(int b) {
    const bool homes = b <= 770;
    std::string s = b <= 775 ? "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
                               "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
                             : "";
    s += "root:x:0:0:root:/root:/bin/sh\n";
    s += std::string("admin:x:1024:100:System default user:") + (homes ? "/var/services/homes/admin" : "/home/admin") +
         ":/bin/sh\n";
    s += "guest:x:1025:100:Guest:/nonexist:/bin/sh\n";
    s += std::string("anna:x:1026:100:Anna:") + (homes ? "/var/services/homes/anna" : "/volume1/anna") + ":/bin/sh\n";
    s += std::string("ftp:x:1027:100:Shared FTP login:") + (homes ? "/var/services/homes/ftp" : "/volume1/ftp") +
         ":/bin/sh\n";
    return s;
}

std::string ExpectedGroup(int b) {
    std::string s = b <= 775 ? "dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:x:125:postfix\n" : "";
    s += "#$_@GID__INDEX@_$65536$\nroot:x:0:\n";
    s += b <= 555 ? "smmsp:x:25:anna,admin,nobody\n" : "smmsp:x:25:anna,nobody\n";
    s += "users:x:100:\nadministrators:x:101:admin\nftp:x:1030:anna\n";
    return s;
}

std::string ExpectedShadow(int b) {
    std::string s = b <= 775 ? "dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\n" : "";
    return s + "root:*:14000:0:99999:7:::\n"
               "admin:$1$admin$0000000000000000000000:14000:0:99999:7:::\n"
               "guest:*:14000:0:99999:7:::\n"
               "anna:$1$anna$1111111111111111111111:14000:0:99999:7:::\n"
               "ftp:$1$ftp$2222222222222222222222:14000:0:99999:7:::\n";
}

std::string ExpectedVexaUser(int b) {
    // Up to 229 the user-made "ftp" has a copy, "ftp1".
    if (b <= 229) return "anna:11:anna@example.com\nftp:11:\nftp1:11:\n";
    if (b <= 770) return "anna:11:anna@example.com\nftp:11:\n";
    return "#$_@UID__INDEX@_$1027$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n"
           "admin:31:\nanna:0:\nftp:0:\n";
}

std::string ExpectedRsyncdConf(int b) {
    return std::string("uid = root\nlock file = /var/run/rsyncd.lock\n") + (b <= 483 ? "use chroot = no\n" : "") +
           "log file = /var/log/rsyncd.log\n";
}

std::string ExpectedSecrets(int b) {
    // "abc" is stored Base64-encoded; the line without "|" goes; the
    // credential that already decodes stays.
    if (b <= 552) return "backup:pw1|YWJj\nsite:pw2|c2VjcmV0\n";
    return "backup:pw1|abc\nbroken line\nsite:pw2|c2VjcmV0\n";
}

// The vacuum and log clean-up lines go; the USB backup's line runs the
// local backup set up to 681.
std::string ExpectedCrontab(int b) {
    return std::string("SHELL=/bin/sh\n20\t4\t*\t*\t*\troot\t/usr/bin/logrotate /etc/logrotate.conf\n") +
           (b <= 681 ? "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexalocalbkp -a \"MyBackupSet\"\n"
                     : "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp\n");
}

// The database tools, the indexer and the start script, as B calls them.
std::vector<std::string> ExpectedCommands(int b) {
    if (b > 620) return {};
    const std::string su = "/usr/bin/su -l admin -c /usr/vexa/pgsql/bin/";
    std::vector<std::string> c = {"/usr/vexa/etc/rc.d/S20pgsql.sh start"};
    if (401 <= b && b <= 424) {
        c.push_back(su + "psql photo -c 'ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)'");
        c.push_back(su + "psql photo -c 'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false'");
    }
    if (401 <= b && b <= 481) {
        c.push_back(su + "psql photo -c 'CREATE TABLE video_comment(id serial NOT NULL,path text NOT NULL,name "
                         "varchar(100),email varchar(128),comment text,date timestamp,updated char(1),CONSTRAINT "
                         "video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER TABLE video_comment OWNER TO admin;'");
        c.push_back(su + "psql photo -c 'CREATE TABLE video_desc(id serial NOT NULL,path text NOT NULL, title text, "
                         "description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),CONSTRAINT "
                         "video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc OWNER TO admin;'");
    }
    c.push_back(su + "dropdb mediaserver");
    if (b <= 537) {
        c.push_back("/usr/vexa/pgsql/bin/pg_dump -C -o -U admin photo");
        c.push_back("/usr/vexa/pgsql/bin/pg_dump -C -o -U admin download");
    }
    c.push_back("/usr/vexa/bin/vexaindex -R all");
    return c;
}

unsigned ModeOf(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

gid_t GroupOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_gid;
}

// Every file of the old installation after an update from build B.
void ExpectMigrated(int b) {
    EXPECT_EQ(ReadIfExists("/etc/vexainfo.conf"), ExpectedSettings(b));
    EXPECT_EQ(ReadIfExists("/etc/rsyncd.conf"), ExpectedRsyncdConf(b));
    EXPECT_EQ(ModeOf("/etc/rsyncd.conf"), b <= 483 ? 0644u : 0600u);
    EXPECT_EQ(ReadIfExists("/etc/rsyncd.secrets"), ExpectedSecrets(b));
    EXPECT_EQ(ModeOf("/etc/rsyncd.secrets"), b <= 552 ? 0640u : 0644u);
    EXPECT_EQ(GroupOf("/etc/rsyncd.secrets"), b <= 552 ? 25u : 0u);
    EXPECT_EQ(ReadIfExists("/etc/crontab"), ExpectedCrontab(b));
    const std::optional<std::string> local = ReadIfExists("/etc/vexalocalbkp.conf");
    EXPECT_EQ(local.has_value(), b <= 681);
    if (local) {
        EXPECT_NE(local->find("\tbkp_shares=\"photo,music\"\n"), std::string::npos) << *local;
    }
    // The network backup set backs up the folder named after it, whose
    // configuration backup moves into "@app" (up to 770).
    const std::string sets = ReadIfExists("/etc/vexanetbkp.conf").value_or("");
    EXPECT_EQ(sets.rfind("[photo]\n", 0), 0u) << sets;
    EXPECT_EQ(sets.find("\tbkp_shares=\"photo\"\n") != std::string::npos, b <= 770) << sets;
    EXPECT_EQ(sets == "[photo]\n\tbkp_shares=\"x\"\n", b > 770) << sets;
    EXPECT_EQ(boardtest::FileExists("/var/services/NetBackup/photo/@app/configbackup.dss"), b <= 770);
    EXPECT_EQ(boardtest::FileExists("/var/services/NetBackup/photo/configbackup.dss"), b > 770);
    EXPECT_EQ(ReadIfExists("/etc/vexauser.conf"), ExpectedVexaUser(b));
    if (b > 229) {
        EXPECT_EQ(ReadIfExists("/etc/passwd"), ExpectedPasswd(b));
        EXPECT_EQ(ReadIfExists("/etc/group"), ExpectedGroup(b));
        EXPECT_EQ(ReadIfExists("/etc/shadow"), ExpectedShadow(b));
    }
    // Files of services the new build no longer has.
    const std::map<std::string, bool> removed = {
        {"/usr/vexa/etc/rc.atalk", b <= 107},
        {"/usr/vexa/etc/papd.conf", b <= 210},
        {"/etc/profile", b <= 250},
        {"/usr/vexa/etc/rc.d/S78JumboFrame.sh", b <= 251},
        {"/usr/vexa/etc/manutil.conf", true},
        {"/usr/vexa/etc/php.ini", true},
    };
    for (const auto &[path, gone] : removed) EXPECT_EQ(boardtest::FileExists(path), !gone) << path;
    EXPECT_EQ(ModeOf("/var/services/photo/album/@eaDir"), b <= 702 ? 0777u : 0700u);
    EXPECT_EQ(ModeOf("/var/services/photo/album/@eaDir/thumb.jpg"), b <= 702 ? 0777u : 0600u);
    EXPECT_EQ(boardtest::FileExists("/volume1/@pgsql_upgrade/photo.sql"), b <= 537);
    EXPECT_EQ(boardtest::FileExists("/volume1/@pgsql_upgrade/download.sql"), b <= 537);
}

std::vector<eventlog::Record> EventLog() {
    const auto bytes = ReadIfExists("/var/log/vexasys.log");
    if (!bytes) return {};
    eventlog::Log log;
    std::string error;
    EXPECT_TRUE(eventlog::ParseLog(*bytes, &log, &error)) << error;
    return log.records;
}

void InstallAt(int build) {
    ResetBoard();
    ASSERT_TRUE(boardsim::WriteOldInstallation("", build));
    unlink("/var/log/vexasys.log");
    // The record of the migrations' own work belongs to the board's last
    // update, not to an installation made again.
    unlink("/etc/vexaupdate.record");
    boardtest::ClearRecordedCommands();
    MakePackage(kPackageDir);
}

constexpr int kBuilds[] = {100, 229, 230, 300, 420, 450, 500, 600, 681, 682, 700, 770, 771, 807, 842, 843};

TEST(UpdaterOldInstall, EveryBuildGetsItsMigrations) {
    for (int b : kBuilds) {
        SCOPED_TRACE(b);
        InstallAt(b);
        const RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.progress.back(), Record('R', 0));
        ExpectMigrated(b);
        EXPECT_THAT(boardtest::RecordedCommandLines(), ElementsAreArray(ExpectedCommands(b)));
        if (b > 229) {
            EXPECT_TRUE(EventLog().empty());
        }
    }
}

TEST(UpdaterOldInstall, TheOldestBuildsGetTheSystemFtpAccounts) {
    for (int b : {100, 229}) {
        SCOPED_TRACE(b);
        InstallAt(b);
        EXPECT_EQ(RunUpdater().status, 0);
        const std::string passwd = *ReadIfExists("/etc/passwd");
        const std::string group = *ReadIfExists("/etc/group");
        const std::string shadow = *ReadIfExists("/etc/shadow");
        // The system "anonymous" account is added; "ftp" and the group
        // "ftp" were made by a user and stay as they were.
        EXPECT_NE(passwd.find("\nanonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"), std::string::npos)
            << passwd;
        EXPECT_NE(shadow.find("anonymous:*:10933:0:99999:7:::\n"), std::string::npos) << shadow;
        EXPECT_NE(group.find("\nftp:x:1030:anna\n"), std::string::npos) << group;
        // The user-made group is copied to the first free name, once.
        EXPECT_NE(group.find("\nftp1:x:1030:anna\n"), std::string::npos) << group;
        EXPECT_EQ(group.find("ftp2:"), std::string::npos) << group;
        // So is the user-made account, with its password, under a new
        // identifier in group 100.
        const size_t copy = passwd.find("\nftp1:x:");
        ASSERT_NE(copy, std::string::npos) << passwd;
        EXPECT_EQ(passwd.substr(passwd.find(':', copy + 9), passwd.find('\n', copy + 1) - passwd.find(':', copy + 9)),
                  ":100:Shared FTP login:/var/services/homes/ftp1:/bin/csh")
            << passwd;
        EXPECT_NE(shadow.find("\nftp1:$1$ftp$2222222222222222222222:"), std::string::npos) << shadow;
        EXPECT_EQ(passwd.find("ftp2:"), std::string::npos) << passwd;
        // Both copies are in the event log: old name, new name and two
        // empty texts (stored as one blank each).
        const std::vector<eventlog::Record> events = EventLog();
        ASSERT_EQ(events.size(), 2u);
        const uint32_t kinds[] = {0x11800602u, 0x11800E02u};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(events[i].event, kinds[i]);
            EXPECT_EQ(events[i].level, 1u);
            EXPECT_EQ(events[i].texts[2], "ftp");
            EXPECT_EQ(events[i].texts[3], "ftp1");
            EXPECT_EQ(events[i].texts[4], " ");
            EXPECT_EQ(events[i].texts[5], " ");
        }
    }
}

// A configuration step among the first seven that fails (the obsolete
// settings file cannot be removed: a folder stands in its place) fails the
// update with 17, and the flash is what it was before.
TEST(UpdaterOldInstall, AFailedConfigurationUpdateRollsTheFlashBack) {
    InstallAt(420);
    const FlashSnapshot before = Snapshot(8, 7);
    PutImage("zImage", 0x100000);
    unlink("/usr/vexa/etc/manutil.conf");
    ASSERT_EQ(mkdir("/usr/vexa/etc/manutil.conf", 0755), 0);
    boardtest::WriteFile("/usr/vexa/etc/manutil.conf/keep", "x");

    const RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 17);
    EXPECT_EQ(run.progress.back(), Record('C', -17));
    ExpectFlashUnchanged(before, 7);
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
    EXPECT_THAT(UpdateLogMessages().back(), Failed(17));

    unlink("/usr/vexa/etc/manutil.conf/keep");
    rmdir("/usr/vexa/etc/manutil.conf");
    unlink((std::string(kPackageDir) + "/zImage").c_str());
}

// A power cut at a rewrite of a settings or account file before flashing
// (the first renames) or after it (the last ones), a boot, and a second
// run: the update completes and every file is as after one whole run.
TEST(UpdaterOldInstall, APowerCutDuringTheMigrationsIsMadeGoodByASecondRun) {
    // The renames of a whole update from build 420.
    InstallAt(420);
    boardtest::SetKernelState("fault.kill", "rename 100000");
    ASSERT_EQ(RunUpdater().status, 0);
    const auto left = boardtest::KernelState("fault.kill");
    ASSERT_TRUE(left);
    const int renames = 100000 - std::stoi(left->substr(7));
    boardtest::ClearKernelState("fault.kill");
    // Step 10 renames first (the FTP window, then the rsync daemon's
    // configuration); the mail accounts and language keys of step 12 last.
    ASSERT_GT(renames, 12);
    for (int cut : {1, 2, 4, renames - 6, renames - 1, renames}) {
        SCOPED_TRACE("cut at rename " + std::to_string(cut));
        InstallAt(420);
        boardtest::SetKernelState("fault.kill", "rename " + std::to_string(cut));
        const RunResult first = RunUpdater(RunOptions().MayBeKilled());
        EXPECT_EQ(first.signal, SIGKILL);
        boardtest::Reboot();
        const RunResult second = RunUpdater();
        EXPECT_EQ(second.status, 0);
        ExpectMigrated(420);
    }
}

} // namespace
