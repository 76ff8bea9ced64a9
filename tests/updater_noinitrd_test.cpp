// The updater run outside the installed root file system (no /initrd): no
// migration flags, no reboot check, and the clean-shutdown mark goes into
// the installed root, mounted first. The board has no /writeable either.
#include "updater_scenario.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace scenario;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Each loop below resets the board again, so every case starts from the same state as the first.
class UpdaterWithoutInitrd : public testing::Test {
protected:
    void SetUp() override { ResetBoard(); }
};

TEST_F(UpdaterWithoutInitrd, CleanShutdownMarkGoesIntoTheMountedRoot) {
    struct Case {
        const char *supportRaid;
        std::vector<std::string> commands;
    };
    // With supportraid "yes" the root /dev/md0 is mounted directly. With "no", sfdisk lists the
    // first partition of /dev/hda and then /dev/hda1 is mounted. In both cases the mark is touched
    // under /tmpRoot, and these are the only commands recorded.
    const Case cases[] = {
        {"yes", {"/usr/bin/mount /dev/md0 /tmpRoot", "/usr/bin/touch /tmpRoot/.NormalShutdown"}},
        {"no",
         {"/sbin/sfdisk -l -uS -N1 /dev/hda", "/usr/bin/mount /dev/hda1 /tmpRoot",
          "/usr/bin/touch /tmpRoot/.NormalShutdown"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.supportRaid);
        ResetBoard();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/vexainfo.conf", "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"" +
                                                                std::string(c.supportRaid) + "\"\n");
        RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(run.progress, ElementsAreArray(kSuccessProgress));
        EXPECT_THAT(UpdateLogMessages(),
                    ElementsAre(kLogStart, "Upgrade from version 2.3.GM.900 to version 2.3.GM.901", kDone));
        EXPECT_THAT(boardtest::RecordedCommandLines(), ElementsAreArray(c.commands));
    }
}

TEST_F(UpdaterWithoutInitrd, OldInstallationsNeedNoFreshBootAndNoMigration) {
    // The photo index folder is made owner-only before each run; it must stay that way, which
    // shows that no migration touched it.
    const std::string index = "/var/services/photo/album/@eaDir";
    struct Case {
        const char *installedBuild;
        std::vector<std::string> log;
    };
    // 261 would need the writeable area of the old models, which this board
    // does not have; 350 would need a fresh boot; 702 the photo folders.
    const Case cases[] = {
        {"261", Lines(kSysStart, kSysNotJunior, SysFlashNothing(kPackageDir), kDone, SysRemoveBackup(kPackageDir))},
        {"350", Lines(kSysStart, kSysNotJunior, SysFlashNothing(kPackageDir), kDone, SysRemoveBackup(kPackageDir))},
        {"702", Lines(kSysStart, kSysNotJunior, kSysReserveNoCall, SysFlashNothing(kPackageDir), kDone,
                      SysRemoveBackup(kPackageDir), kSysFreeNoCall)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.installedBuild);
        ResetBoard();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.installedBuild));
        // A long uptime is set for every case, yet each run still succeeds without asking for a
        // reboot.
        boardtest::SetKernelState("uptime", "100000");
        std::filesystem::create_directories(index);
        std::filesystem::permissions(index, std::filesystem::perms::owner_all);
        // The settings file is read before the run so the test can check that the updater leaves
        // it byte for byte.
        const std::string conf = boardtest::ReadFile("/etc/vexainfo.conf");
        RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(ErrorLog(), ElementsAreArray(c.log));
        EXPECT_EQ(std::filesystem::status(index).permissions(), std::filesystem::perms::owner_all);
        EXPECT_EQ(boardtest::ReadFile("/etc/vexainfo.conf"), conf);
        // The photo tree is removed so that the next case creates the index folder again.
        std::filesystem::remove_all("/var/services/photo");
    }
}

} // namespace
