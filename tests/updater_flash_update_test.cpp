// A plain update on the standard board: the package carries new images for
// some partitions, all of which fit where they are.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

// The write of one partition that succeeds at the first attempt.
std::vector<std::string> SysWritten(const char *name, int device) {
    const std::string path = Device(device);
    return {"updater:N(UPDTDoPatch) Try to Erase MTD Partition(" + path + "), [0/3]...",
            "updater:N(UPDTDoPatch) Try to Write MTD Partition(" + path + "), [0/3]...",
            "updater:N(UPDTDoPatch) Try to Verify MTD Partition(" + path + "), [0/3]...",
            "UPDTDoPatch: Finish updating [" + std::string(name) + "]"};
}

TEST(UpdaterFlashUpdate, OnlyPartitionsWithImagesAreWrittenAndTheirEntriesUpdated) {
    ResetBoard();
    const FlashSnapshot before = Snapshot(8, 7);
    ASSERT_EQ(before.directory, StandardDirectory()) << "not the board's default flash";

    MakePackage(kPackageDir);
    // Larger than the old images (one block more for zImage), smaller
    // than their partitions; vendor exactly half of its one block.
    const std::string zImage = PutImage("zImage", 0x1E0000 - 5);
    const std::string rd = PutImage("rd.bin", 0x400001);
    const std::string vendor = PutImage("vendor", 0x8000);
    boardtest::WriteFile(std::string(kPackageDir) + "/hda1.tgz", "archive");

    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);

    // Only the partitions with images changed, each into its image followed
    // by erased flash; written partitions stay unlocked.
    const FlashSnapshot after = Snapshot(8, 7);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(Device(n));
        EXPECT_EQ(after.sizes[n], before.sizes[n]);
        const std::string *image = n == 1 ? &zImage : n == 2 ? &rd : n == 4 ? &vendor : nullptr;
        if (image) {
            EXPECT_TRUE(SameBytes(after.bytes[n], Written(*image, kStandard[n].size)));
        } else if (n != 7) {
            EXPECT_TRUE(SameBytes(after.bytes[n], before.bytes[n]));
        }
        EXPECT_EQ(boardtest::KernelState("mtd" + std::to_string(n) + ".locked"), image ? "no" : "yes");
    }
    // The directory keeps every place and size; the written entries carry
    // the new data lengths.
    std::vector<FisRecord> directory = StandardDirectory();
    directory[1].dataLength = 0x1E0000 - 5;
    directory[2].dataLength = 0x400001;
    directory[4].dataLength = 0x8000;
    EXPECT_EQ(after.directory, directory);
    // Past the directory the FIS partition is still erased.
    EXPECT_EQ(after.bytes[7].find_first_not_of('\xFF', 8 * 256), std::string::npos);

    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/hda1.tgz"));
    EXPECT_EQ(ReadIfExists("/volume1/VexaUpgrade.tar.gz"), "archive");
    EXPECT_TRUE(boardtest::FileExists("/.NormalShutdown"));

    EXPECT_THAT(
        ErrorLog(),
        ElementsAreArray(Lines(
            kSysStart, kSysNotJunior, kSysReserveNoCall, SysFisDirectory(), SysPlanRowWithoutImage(0),
            "PATCHINFO: part[zImage] file[zImage] start = [0xFF040000] size[0x2097152] datalen=[0x001DFFFB] "
            "nblock[30] balance[2] fneedupdate[1]",
            "PATCHINFO: part[rd.gz] file[rd.bin] start = [0xFF240000] size[0x5242880] datalen=[0x00400001] "
            "nblock[65] balance[15] fneedupdate[1]",
            SysPlanRowWithoutImage(3),
            "PATCHINFO: part[vendor] file[vendor] start = [0xFFF40000] size[0x65536] datalen=[0x00008000] "
            "nblock[1] balance[0] fneedupdate[1]",
            SysPlanRowWithoutImage(5), SysPlanRowWithoutImage(6), SysPlanRowWithoutImage(7), SysBackup(kPackageDir),
            "UPDTDoPatch: skip updating [RedBoot]", SysWritten("zImage", 1), SysWritten("rd.gz", 2),
            "UPDTDoPatch: skip updating [AllLib.tgz]", SysWritten("vendor", 4), "UPDTDoPatch: skip updating [vexacfg]",
            "UPDTDoPatch: skip updating [RedBoot Config]", "UPDTDoPatch: skip updating [FIS Directory]",
            "main(N): Turn on the reinstall library flag...!!", kDone, SysRemoveBackup(kPackageDir),
            kSysFreeNoCall)));
    EXPECT_THAT(UpdateLogMessages(),
                ElementsAreArray({kLogStart, std::string("Upgrade from version 2.3.GM.900 to version 2.3.GM.901"),
                                  kDone}));

    // "P" 0, 10, 20, 30 + 5 per backed-up entry, 60, rising with the bytes
    // written and verified to 100, then the configuration and the end.
    const std::vector<std::string> upToWrite = ProgressToWrite(8);
    ASSERT_GE(run.progress.size(), upToWrite.size());
    EXPECT_THAT(std::vector<std::string>(run.progress.begin(), run.progress.begin() + upToWrite.size()),
                ElementsAreArray(upToWrite));
    size_t end = ExpectRisingWritePass(run.progress, upToWrite.size(), 30);
    EXPECT_THAT(std::vector<std::string>(run.progress.begin() + end, run.progress.end()),
                ElementsAreArray({Record('C', 0), Record('C', 100), Record('R', 0), Record('R', 0)}));
}

} // namespace
