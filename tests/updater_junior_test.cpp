// The updater on the junior board: its own flash directory device, and no
// reboot needed for old installations.
#include "updater_scenario.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace scenario;
using testing::ElementsAreArray;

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
        log = Lines(log, SysFlashNothing(kPackageDir, Board::kJunior), kDone, SysRemoveBackup(kPackageDir));
        if (c.reservesBuffer) log.push_back(kSysFreeNoCall);
        EXPECT_THAT(ErrorLog(), ElementsAreArray(log));
        EXPECT_FALSE(ReadIfExists("/tmp/update.message"));
    }
}

} // namespace
