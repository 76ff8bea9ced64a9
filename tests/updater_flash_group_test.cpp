// A group update (-g) on the standard board: no backup is taken, and a
// failed write is not rolled back.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

TEST(UpdaterFlashGroup, NoBackupAndNoRollback) {
    ResetBoard();
    const FlashSnapshot before = Snapshot(8, 7);
    ASSERT_EQ(before.directory, StandardDirectory()) << "not the board's default flash";
    MakePackage(kPackageDir);
    const std::string zImage = PutImage("zImage", 0x1E0000);
    PutImage("rd.bin", 0x400000);
    // zImage is written; every erase of rd.gz fails.
    boardtest::SetKernelState("fault.erase.mtd2", "1 2 3");

    RunResult run = RunUpdater(RunOptions().Args({"-g"}));
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.progress.back(), Record('P', -20));
    const std::vector<std::string> log = ErrorLog();
    EXPECT_TRUE(InOrder(log, {"UPDTDoPatch: Finish updating [zImage]",
                              "updater:N(UPDTDoPatch) Try to Update [/dev/mtd2] 3 counts failed ...",
                              "main(N): fail to patch new binaries!!",
                              "main(N): Turn on the reinstall library flag...!!", SysRemoveBackup(kPackageDir),
                              kSysFreeNoCall, Failed(20)}));
    for (const auto &line : log) {
        EXPECT_EQ(line.find("UPDTBackupOldPartition"), std::string::npos) << line;
        EXPECT_EQ(line.find("mkdir"), std::string::npos) << line;
        EXPECT_EQ(line.find("UPDTRollBack"), std::string::npos) << line;
    }
    // Backed-up entries would have moved the progress past 20 before 60.
    EXPECT_THAT(std::vector<std::string>(run.progress.begin(), run.progress.begin() + 6),
                ElementsAreArray({Record('A', 0), Record('A', 10), Record('P', 0), Record('P', 10), Record('P', 20),
                                  Record('P', 60)}));

    // zImage keeps its new image and entry; rd.gz was never erased.
    const FlashSnapshot after = Snapshot(8, 7);
    EXPECT_TRUE(SameBytes(after.bytes[1], Written(zImage, kStandard[1].size)));
    for (int n : {0, 2, 3, 4, 5, 6}) EXPECT_TRUE(SameBytes(after.bytes[n], before.bytes[n])) << Device(n);
    std::vector<FisRecord> directory = StandardDirectory();
    directory[1].dataLength = 0x1E0000;
    EXPECT_EQ(after.directory, directory);
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
}

} // namespace
