// A partition whose first write does not read back: the update erases and
// writes it again and goes on when the second attempt verifies.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

TEST(UpdaterFlashRetry, AStuckBitInTheSecondVerifyChunkIsWrittenAgain) {
    ResetBoard();
    const FlashSnapshot before = Snapshot(8, 7);
    ASSERT_EQ(before.directory, StandardDirectory()) << "not the board's default flash";
    MakePackage(kPackageDir);
    const std::string zImage = PutImage("zImage", 3 * kBlock);

    // A bit the image sets stays 0 through the first write that covers it
    // (the first 16384-byte chunk), inside the second 8192-byte chunk the
    // verify compares.
    constexpr size_t kOffset = 0x2345;
    const auto byte = static_cast<unsigned char>(zImage[kOffset]);
    ASSERT_NE(byte, 0);
    int bit = 0;
    while (!(byte & (1u << bit))) ++bit;
    boardtest::SetKernelState("fault.stuck.mtd1", "0x2345 " + std::to_string(bit) + " 1");

    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(boardtest::KernelState("fault.stuck.mtd1")) << "the fault was never met";
    EXPECT_TRUE(InOrder(ErrorLog(),
                        {"updater:N(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [0/3]...",
                         "updater:N(UPDTDoPatch) Try to Write MTD Partition(/dev/mtd1), [0/3]...",
                         "updater:N(UPDTDoPatch) Try to Verify MTD Partition(/dev/mtd1), [0/3]...",
                         "updater:N(UPDTVerifyFile) compare file [/volume1/pkg/zImage] vs [/dev/mtd1] error at "
                         "offset 0x2000",
                         "updater:N(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [1/3]...",
                         "updater:N(UPDTDoPatch) Try to Write MTD Partition(/dev/mtd1), [1/3]...",
                         "updater:N(UPDTDoPatch) Try to Verify MTD Partition(/dev/mtd1), [1/3]...",
                         "UPDTDoPatch: Finish updating [zImage]", kDone}));
    for (const auto &line : ErrorLog()) EXPECT_EQ(line.find("[2/3]"), std::string::npos) << line;

    EXPECT_TRUE(SameBytes(boardtest::ReadFile("/dev/mtd1"), Written(zImage, kStandard[1].size)));
    std::vector<FisRecord> directory = StandardDirectory();
    directory[1].dataLength = 3 * kBlock;
    EXPECT_EQ(ReadFisDirectory(7), directory);
    // The second attempt starts the partition's share of the progress over.
    auto risen = std::find_if(run.progress.begin(), run.progress.end(),
                              [](const std::string &r) { return r[0] == 'P' && std::stoi(r.substr(2)) > 65; });
    EXPECT_NE(std::find(risen, run.progress.end(), Record('P', 60)), run.progress.end());
    EXPECT_EQ(run.progress.back(), Record('R', 0));
}

} // namespace
