// Images that outgrow their partitions on the standard board: the plan
// borrows erase blocks from the partition with the most to spare and moves
// the partitions that follow, and the fake flash really resizes them.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

TEST(UpdaterFlashResize, TwoNeedyPartitionsShareOneDonorAndTheFollowersMove) {
    ResetBoard();
    const FlashSnapshot before = Snapshot(8, 7);
    ASSERT_EQ(before.directory, StandardDirectory()) << "not the board's default flash";

    MakePackage(kPackageDir);
    // zImage and rd.gz need one block more than their partitions hold;
    // AllLib.tgz leaves exactly two of its 128 blocks to spare. vexacfg
    // would spare eight, but it is fixed and never gives any.
    const std::string zImage = PutImage("zImage", 33 * kBlock);
    const std::string rd = PutImage("rd.bin", 80 * kBlock + 1);
    const std::string lib = PutImage("AllLib.tgz", 126 * kBlock);
    const std::string cfg = PutImage("vexacfg", 0x8000);

    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);

    const std::vector<std::string> log = ErrorLog();
    EXPECT_TRUE(InOrder(
        log, {"PATCHINFO: part[zImage] file[zImage] start = [0xFF040000] size[0x2097152] datalen=[0x00210000] "
              "nblock[33] balance[-1] fneedupdate[1]",
              "PATCHINFO: part[rd.gz] file[rd.bin] start = [0xFF240000] size[0x5242880] datalen=[0x00500001] "
              "nblock[81] balance[-1] fneedupdate[1]",
              "PATCHINFO: part[AllLib.tgz] file[AllLib.tgz] start = [0xFF740000] size[0x8388608] "
              "datalen=[0x007E0000] nblock[126] balance[2] fneedupdate[1]",
              "PATCHINFO: part[vexacfg] file[vexacfg] start = [0xFFF50000] size[0x589824] datalen=[0x00008000] "
              "nblock[1] balance[8] fneedupdate[1]",
              "UPDTDoPatch(N): NEED RESIZE THE PARTITION", "UPDTDoPatch: skip updating [RedBoot]",
              "UPDTDoPatch: Finish updating [zImage]", "UPDTDoPatch: Finish updating [rd.gz]",
              "UPDTDoPatch: Finish updating [AllLib.tgz]", "UPDTDoPatch: skip updating [vendor]",
              "UPDTDoPatch: Finish updating [vexacfg]", kDone}));

    // zImage grows in place; rd.gz moves up one block and grows; AllLib.tgz
    // moves up two blocks and shrinks by two, so that it still ends where
    // vendor begins. Nothing after it moves.
    std::vector<FisRecord> directory = StandardDirectory();
    directory[1] = {"zImage", 0xFF040000, 33 * kBlock, 33 * kBlock};
    directory[2] = {"rd.gz", 0xFF250000, 81 * kBlock, 80 * kBlock + 1};
    directory[3] = {"AllLib.tgz", 0xFF760000, 126 * kBlock, 126 * kBlock};
    directory[5].dataLength = 0x8000;
    const FlashSnapshot after = Snapshot(8, 7);
    EXPECT_EQ(after.directory, directory);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(Device(n));
        EXPECT_EQ(after.sizes[n], directory[n].size);
        EXPECT_EQ(FlashRange(n), std::make_pair(uint64_t{directory[n].address}, uint64_t{directory[n].size}));
    }
    EXPECT_TRUE(SameBytes(after.bytes[1], zImage));
    EXPECT_TRUE(SameBytes(after.bytes[2], Written(rd, 81 * kBlock)));
    EXPECT_TRUE(SameBytes(after.bytes[3], lib));
    EXPECT_TRUE(SameBytes(after.bytes[5], Written(cfg, 0x90000)));
    for (int n : {0, 4, 6}) EXPECT_TRUE(SameBytes(after.bytes[n], before.bytes[n])) << Device(n);
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
}

} // namespace
