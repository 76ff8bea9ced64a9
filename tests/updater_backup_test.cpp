// The backup migrations in a whole update: from an installed build that
// needs them, the USB backup becomes a local backup set and the network
// backup sets are rewritten (their configuration backup files moved)
// before the flash is written; from a newer build they are left alone.
#include "updater_scenario.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace scenario;

// The USB backup's nightly job; the test expects this line to call vexalocalbkp on the set
// "MyBackupSet" when the USB migration runs, and otherwise to stay byte for byte.
constexpr const char *kCrontab = "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexausbbkp\n";
// One network set, photo; its bkp_shares value "x" is expected to become "photo" only when the
// network migration runs.
constexpr const char *kNetSets = "[photo]\n\tbkp_shares=\"x\"\n";
constexpr const char *kConfigBackup = "/var/services/NetBackup/photo/configbackup.dss";
constexpr const char *kMovedConfigBackup = "/var/services/NetBackup/photo/@app/configbackup.dss";

// Gives each case the same start: the USB keys appended to the installed info file, no local set
// file, and the configuration backup only at its old path.
void PrepareBackups() {
    const std::string info = *ReadIfExists("/etc/vexainfo.conf");
    // The test expects the id's leading digits as the local set's last_bkp_time: 20090102030405
    // becomes 2009/01/02 03:04.
    boardtest::WriteFile("/etc/vexainfo.conf", info + "usbbkpshares=\"a,b\"\nusbbkpid=\"20090102030405-1\"\n"
                                                      "usbbkpresult=\"success\"\n");
    boardtest::WriteFile("/etc.defaults/vexainfo.conf", *ReadIfExists("/etc.defaults/vexainfo.conf") +
                                                            "maxshares=\"256\"\n");
    boardtest::WriteFile("/etc/crontab", kCrontab);
    boardtest::WriteFile("/etc/vexanetbkp.conf", kNetSets);
    unlink("/etc/vexalocalbkp.conf");
    // mkdir's result is ignored, since these directories may already exist from an earlier case.
    for (const char *dir : {"/var/run", "/var/services", "/var/services/NetBackup", "/var/services/NetBackup/photo"})
        mkdir(dir, 0755);
    // The moved file goes before its directory, because rmdir fails on a directory that is not
    // empty.
    unlink(kMovedConfigBackup);
    rmdir("/var/services/NetBackup/photo/@app");
    boardtest::WriteFile(kConfigBackup, "config");
}

TEST(UpdaterBackup, RunBeforeFlashingUnderTheirFlags) {
    struct Case {
        const char *build;
        bool usb; // installed builds up to 681
        bool net; // up to 770
    };
    // Each pair straddles one limit in Case: 681 and 682 for the USB migration, 770 and 771 for
    // the network one.
    const Case cases[] = {{"681", true, true}, {"682", false, true}, {"770", false, true}, {"771", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        ResetBoard();
        PrepareBackups();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.build));
        const RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);

        const std::optional<std::string> local = ReadIfExists("/etc/vexalocalbkp.conf");
        EXPECT_EQ(local.has_value(), c.usb);
        if (local) {
            EXPECT_NE(local->find("\tbkp_shares=\"a,b\"\n"), std::string::npos) << *local;
            EXPECT_NE(local->find("\tlast_bkp_time=\"2009/01/02 03:04\"\n"), std::string::npos) << *local;
        }
        EXPECT_EQ(ReadIfExists("/etc/crontab"),
                  c.usb ? "30\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexalocalbkp -a \"MyBackupSet\"\n" : kCrontab);
        // Every usbbkp key is expected to be gone exactly when the USB migration ran.
        EXPECT_EQ(ReadIfExists("/etc/vexainfo.conf")->find("usbbkp") == std::string::npos, c.usb);

        const std::string sets = *ReadIfExists("/etc/vexanetbkp.conf");
        EXPECT_EQ(sets.find("\tbkp_shares=\"photo\"\n") != std::string::npos, c.net) << sets;
        EXPECT_EQ(sets == kNetSets, !c.net);
        EXPECT_EQ(ReadIfExists(kMovedConfigBackup).has_value(), c.net);
        EXPECT_EQ(ReadIfExists(kConfigBackup).has_value(), !c.net);
    }
}

} // namespace
