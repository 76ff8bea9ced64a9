// A board whose kernel reports the alternate flash kind: this updater has no
// flash path for it, so it changes nothing and ends with a result of its own.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

TEST(UpdaterFlashAlternate, NothingIsFlashedAndTheResultSaysSo) {
    ResetBoard();
    int devices = 0;
    while (devices < 8 && boardtest::FileExists(Device(devices))) ++devices;
    std::vector<std::string> before;
    for (int n = 0; n < devices; ++n) before.push_back(boardtest::ReadFile(Device(n)));
    MakePackage(kPackageDir);
    PutImage("zImage", 0x100000);

    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 14);
    EXPECT_THAT(run.progress,
                ElementsAreArray({Record('A', 0), Record('A', 10), Record('A', 100), Record('A', -14)}));
    EXPECT_THAT(ErrorLog(), ElementsAreArray({kSysStart, kSysNotJunior, kSysReserveNoCall,
                                              std::string("main(N): alternate flash found; this updater cannot "
                                                          "write it"),
                                              kSysFreeNoCall, Failed(14)}));
    EXPECT_THAT(UpdateLogMessages(),
                ElementsAreArray({kLogStart, std::string("Upgrade from version 2.3.GM.900 to version 2.3.GM.901"),
                                  Failed(14)}));
    for (int n = 0; n < devices; ++n) EXPECT_EQ(boardtest::ReadFile(Device(n)), before[n]) << Device(n);
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
    EXPECT_FALSE(boardtest::FileExists("/.NormalShutdown"));
}

} // namespace
