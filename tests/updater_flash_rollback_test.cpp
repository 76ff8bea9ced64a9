// Flash writes that fail on the standard board: the update ends with
// result 20 and the rollback puts every partition the plan flagged back
// where it was, byte for byte, with its old FIS directory entry, also the
// partitions a resize had moved. Each case starts from, and must end with,
// the board's default flash.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

class UpdaterFlashRollback : public testing::Test {
protected:
    void SetUp() override {
        ResetBoard();
        before_ = Snapshot(8, 7);
        ASSERT_EQ(before_.directory, StandardDirectory()) << "not the board's default flash";
        MakePackage(kPackageDir);
    }
    void TearDown() override {
        for (const char *key : {"fault.erase.mtd3"}) boardtest::ClearKernelState(key);
    }

    // The update failed in the write pass and was rolled back completely.
    void ExpectRolledBack(const RunResult &run) {
        EXPECT_EQ(run.status, 20);
        EXPECT_EQ(run.progress.back(), Record('P', -20));
        EXPECT_THAT(UpdateLogMessages(),
                    ElementsAreArray({kLogStart, std::string("Upgrade from version 2.3.GM.900 to version 2.3.GM.901"),
                                      Failed(20)}));
        ExpectFlashUnchanged(before_, 7);
        EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
    }

    // The rollback of the flagged rows FLAGGED (device numbers, in plan
    // order) from the backup, after the failed write.
    std::vector<std::string> SysRollBack(const std::vector<int> &flagged) {
        std::vector<std::string> log = {"main(N): fail to patch new binaries!!"};
        for (int n = 0; n < 8; ++n) {
            const std::string name = kStandard[n].name;
            if (std::find(flagged.begin(), flagged.end(), n) == flagged.end()) {
                log.push_back("UPDTRollBack: skip recoverying [" + name + "]");
                continue;
            }
            log.push_back("updater:N(UPDTRollBack) VEXAMTDErasePartition(" + Device(n) + ")...");
            log.push_back("UPDTRollBack(N): command=[/bin/dd if=\"/volume1/pkg/b@ckup/mtd_" + name + "\" of=\"" +
                          Device(n) + "\" bs=131072]");
        }
        log.push_back("main(N): Turn on the reinstall library flag...!!");
        log.push_back(SysRemoveBackup(kPackageDir));
        log.push_back(kSysFreeNoCall);
        log.push_back(Failed(20));
        return log;
    }

    FlashSnapshot before_;
};

TEST_F(UpdaterFlashRollback, AThirdNeedyPartitionFindsNoDonor) {
    // RedBoot, zImage and rd.gz each need one block more; AllLib.tgz spares
    // two, which go to the first two. Nothing is written, and the rollback
    // leaves every partition alone, the boot loader first: none was
    // touched.
    PutImage("RedBoot.msys", 5 * kBlock);
    PutImage("zImage", 33 * kBlock);
    PutImage("rd.bin", 81 * kBlock);
    PutImage("AllLib.tgz", 126 * kBlock);
    PutImage("vexacfg", 0x8000);

    RunResult run = RunUpdater();
    ExpectRolledBack(run);
    const std::vector<std::string> log = ErrorLog();
    EXPECT_TRUE(InOrder(log, Lines("UPDTDoPatch(N): NEED RESIZE THE PARTITION",
                                   "ErrUPDTAdjustPartitionSize(N): negative balance", "UPDTDoPatch(N): fail to resize",
                                   SysRollBack({}))));
    for (const auto &line : log) EXPECT_EQ(line.find("Try to Erase"), std::string::npos) << line;
    for (int n = 0; n < 8; ++n) EXPECT_EQ(boardtest::KernelState("mtd" + std::to_string(n) + ".locked"), "yes") << n;
}

TEST_F(UpdaterFlashRollback, ThreeEraseFailuresRollBackTheMovedPartitions) {
    // The resize of the donor case moves rd.gz and AllLib.tgz; zImage and
    // rd.gz are written, then every erase of AllLib.tgz fails. vexacfg,
    // flagged but never reached (its place does not change), is left
    // alone by the rollback.
    PutImage("zImage", 33 * kBlock);
    PutImage("rd.bin", 80 * kBlock + 1);
    PutImage("AllLib.tgz", 126 * kBlock);
    PutImage("vexacfg", 0x8000);
    boardtest::SetKernelState("fault.erase.mtd3", "1 2 3");

    RunResult run = RunUpdater();
    ExpectRolledBack(run);
    std::vector<std::string> attempts;
    for (int attempt = 0; attempt < 3; ++attempt)
        attempts = Lines(attempts,
                         "updater:N(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd3), [" + std::to_string(attempt) +
                             "/3]...",
                         "Could not erase MTD device: /dev/mtd3, errno = 5", "UPDTDoPatch: VEXAMTDErasePartition() fail");
    EXPECT_TRUE(InOrder(ErrorLog(), Lines("UPDTDoPatch: Finish updating [zImage]",
                                          "UPDTDoPatch: Finish updating [rd.gz]", attempts,
                                          "updater:N(UPDTDoPatch) Try to Update [/dev/mtd3] 3 counts failed ...",
                                          SysRollBack({1, 2, 3}))));
}

TEST_F(UpdaterFlashRollback, APlanWithoutAFittingImageForEveryWrittenRowChangesNothing) {
    // The resize flags rows the package has no image for, or leaves an
    // image larger than its fixed partition: the plan is refused before
    // the first resize, unlock or erase, the boot loader's above all.
    const std::string refused = "UPDTDoPatch(N): the plan cannot be written; the flash is left as it is";
    const struct {
        const char *name;
        std::vector<std::pair<std::string, size_t>> images;
        std::vector<std::string> faults;
    } cases[] = {
        {"zImage takes a block of AllLib.tgz, which moves up with rd.gz between them",
         {{"zImage", 33 * kBlock}},
         {"UPDTDoPatch(N): plan row [rd.gz] has no image [rd.bin] in the package",
          "UPDTDoPatch(N): plan row [AllLib.tgz] has no image [AllLib.tgz] in the package"}},
        {"vexacfg is fixed: the block AllLib.tgz gives it is no use",
         {{"vexacfg", 0xA0000}},
         {"UPDTDoPatch(N): plan row [AllLib.tgz] has no image [AllLib.tgz] in the package",
          "UPDTDoPatch(N): plan row [vexacfg] image [vexacfg] of 0x000A0000 bytes does not fit its size 0x00090000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir);
        for (const auto &[file, size] : c.images) PutImage(file, size);
        for (int n = 0; n < 8; ++n) boardtest::SetKernelState("mtd" + std::to_string(n) + ".locked", "yes");

        RunResult run = RunUpdater();
        ExpectRolledBack(run);
        const std::vector<std::string> log = ErrorLog();
        EXPECT_TRUE(InOrder(log, Lines("UPDTDoPatch(N): NEED RESIZE THE PARTITION", c.faults, refused,
                                       SysRollBack({}))));
        for (const auto &line : log) {
            EXPECT_EQ(line.find("Try to Erase"), std::string::npos) << line;
            EXPECT_EQ(line.find("by ioctl"), std::string::npos) << line;
        }
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(boardtest::KernelState("mtd" + std::to_string(n) + ".locked"), "yes") << n;
    }
}

} // namespace
