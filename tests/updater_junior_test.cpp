// The updater on the junior board: its own flash directory device, no
// reboot needed for old installations, and plans its flash cannot take.
#include "updater_flash_support.h"
#include "updater_scenario.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace scenario;
using testing::ElementsAreArray;
using flashtest::kBlock;

TEST(UpdaterJunior, OldInstallationsAreUpdatedWithoutAFreshBoot) {
    struct Case {
        const char *installedBuild;
        const char *uptime;
        bool reservesBuffer;
    };
    const Case cases[] = {{"900", "100000", true}, {"351", "120", true}, {"350", "100000", false},
                          {"284", "100000", false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.installedBuild);
        ResetBoard();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.installedBuild));
        boardtest::SetKernelState("uptime", c.uptime);
        RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(run.progress, ElementsAreArray(SuccessProgress(6)));
        std::vector<std::string> log = {kSysStart, kSysJunior};
        if (c.reservesBuffer) log.push_back(kSysReserveNoCall);
        log = Lines(log, SysMigrationsBeforeFlash(std::stoi(c.installedBuild)),
                    SysFlashNothing(kPackageDir, Board::kJunior), kDone, SysRemoveBackup(kPackageDir));
        if (c.reservesBuffer) log.push_back(kSysFreeNoCall);
        EXPECT_THAT(ErrorLog(), ElementsAreArray(log));
        EXPECT_FALSE(ReadIfExists("/tmp/update.message"));
    }
}

// The junior board's partitions do not lie in table order (zImage is the
// lowest, vendor follows it), so a zImage that grows by a block runs into
// vendor when rd.gz gives the block, and starts below the flash when
// RedBoot gives it. Either plan is refused before anything changes.
TEST(UpdaterJunior, APlanTheFlashCannotTakeChangesNothing) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, size_t>> images;
        std::string fault;
    };
    const Case cases[] = {
        {"rd.gz gives the block",
         {{"zImage", 14 * kBlock}, {"rd.bin", 5 * kBlock}},
         "UPDTDoPatch(N): plan row [zImage] at 0xFFE00000 size 0x000E0000 overlaps [vendor] at 0xFFED0000 size "
         "0x00010000"},
        {"RedBoot gives the block",
         {{"zImage", 14 * kBlock}, {"RedBoot.msys", kBlock}},
         "UPDTDoPatch(N): plan row [zImage] at 0xFFDF0000 size 0x000E0000 lies outside the flash "
         "0xFFE00000..0xFFFFFFFF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        const flashtest::FlashSnapshot before = flashtest::Snapshot(6, 5);
        MakePackage(kPackageDir);
        for (const auto &[file, size] : c.images) flashtest::PutImage(file, size);

        RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 20);
        EXPECT_EQ(run.progress.back(), Record('P', -20));
        flashtest::ExpectFlashUnchanged(before, 5);
        for (int n = 0; n < 6; ++n)
            EXPECT_EQ(boardtest::KernelState("mtd" + std::to_string(n) + ".locked"), "yes") << n;
        const std::vector<std::string> log = ErrorLog();
        std::vector<std::string> rollback;
        for (const char *name : {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"})
            rollback.push_back(std::string("UPDTRollBack: skip recoverying [") + name + "]");
        EXPECT_TRUE(flashtest::InOrder(
            log, Lines("UPDTDoPatch(N): NEED RESIZE THE PARTITION", c.fault,
                       "UPDTDoPatch(N): the plan cannot be written; the flash is left as it is",
                       "main(N): fail to patch new binaries!!", rollback, SysRemoveBackup(kPackageDir), Failed(20))));
        for (const auto &line : log) {
            EXPECT_EQ(line.find("Try to Erase"), std::string::npos) << line;
            EXPECT_EQ(line.find("by ioctl"), std::string::npos) << line;
        }
    }
}

} // namespace
