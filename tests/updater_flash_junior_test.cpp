// The junior board installed with build 284: its FIS directory is rewritten
// from the layout built into the updater before anything is flashed.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

// The directory the repair writes: the junior board's layout.
std::vector<FisRecord> JuniorDirectory() {
    return {{"RedBoot", 0xFFF00000, 0x40000, 0x3A448},        {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
            {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},          {"vendor", 0xFFED0000, 0x10000, 0x10000},
            {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {"FIS Directory", 0xFFFF0000, 0x10000, 0x600}};
}

// Clears the name of directory entry INDEX on the FIS device, the way a
// damaged directory looks (NOR writes can only clear bits).
void ClearEntryName(int index) {
    int fd = open("/dev/mtd5", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    erase_info_user all{0, 0x10000};
    EXPECT_EQ(ioctl(fd, kMemUnlock, &all), 0) << std::strerror(errno);
    const char zeros[16] = {};
    EXPECT_EQ(pwrite(fd, zeros, sizeof zeros, index * 256), 16) << std::strerror(errno);
    EXPECT_EQ(ioctl(fd, kMemLock, &all), 0) << std::strerror(errno);
    close(fd);
}

TEST(UpdaterFlashJunior, TheDamagedDirectoryIsRepairedBeforeTheFlashStage) {
    ResetBoard();
    ASSERT_EQ(ReadFisDirectory(5), JuniorDirectory()) << "not the junior board's default flash";
    // Without its "rd.gz" entry the plan could not be built.
    ClearEntryName(2);
    ASSERT_NE(ReadFisDirectory(5), JuniorDirectory());
    const FlashSnapshot before = Snapshot(6, 5);
    MakePackage(kPackageDir);
    const std::string zImage = PutImage("zImage", 0xC0000);

    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.progress.back(), Record('R', 0));
    // No driver buffer on this build; the directory read after the repair
    // and the migrations.
    std::vector<std::string> log = ErrorLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 4),
                ElementsAreArray({kSysStart, kSysJunior, kSysUsbBackupNoMaxShares,
                                  std::string("number of partitions = [6]")}));
    EXPECT_TRUE(InOrder(log, Lines(SysFisDirectory(Board::kJunior), "UPDTDoPatch: Finish updating [zImage]", kDone)));

    std::vector<FisRecord> directory = JuniorDirectory();
    directory[1].dataLength = 0xC0000;
    EXPECT_EQ(ReadFisDirectory(5), directory);
    // The directory is followed by erased flash and locked again.
    EXPECT_EQ(boardtest::ReadFile("/dev/mtd5").find_first_not_of('\xFF', 6 * 256), std::string::npos);
    EXPECT_EQ(boardtest::KernelState("mtd5.locked"), "yes");
    EXPECT_TRUE(SameBytes(boardtest::ReadFile("/dev/mtd1"), Written(zImage, 0xD0000)));
    for (int n : {0, 2, 3, 4}) EXPECT_TRUE(SameBytes(boardtest::ReadFile(Device(n)), before.bytes[n])) << Device(n);
}

TEST(UpdaterFlashJunior, AFailedRepairStopsTheUpdateBeforeTheFlashStage) {
    ResetBoard();
    const FlashSnapshot before = Snapshot(6, 5);
    MakePackage(kPackageDir);
    PutImage("zImage", 0xC0000);
    boardtest::SetKernelState("fault.unlock.mtd5", "1");

    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 20);
    EXPECT_THAT(run.progress,
                ElementsAreArray({Record('A', 0), Record('A', 10), Record('A', 100), Record('A', -20)}));
    EXPECT_THAT(ErrorLog(),
                ElementsAreArray({kSysStart, kSysJunior,
                                  std::string("Could not lock/unlock MTD device: /dev/mtd5, errno = 5"),
                                  std::string("updater:N(RecoverFISDirTable_K310Plus_V284) "
                                              "VEXAMTDUnlockPartition(/dev/mtd5) fail"),
                                  Failed(20)}));
    ExpectFlashUnchanged(before, 5);
    EXPECT_EQ(boardtest::KernelState("mtd5.locked"), "yes");
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
}

} // namespace
