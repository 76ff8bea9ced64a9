// The flash of a junior board: six partitions laid out as the directory
// the updater rebuilds on that board, and the free block between
// "RedBoot Config" and "RedBoot".
#include "flash_support.h"

namespace {

using namespace simtest;

TEST(JuniorFlash, HasSixPartitionsLaidOutAsTheBuiltInDirectory) {
    const std::vector<LayoutRow> rows = {
        {0, "RedBoot", 0xFFF00000, 0x40000, 0x3A448},        {1, "zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
        {2, "rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},          {3, "vendor", 0xFFED0000, 0x10000, 0x10000},
        {4, "RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {5, "FIS Directory", 0xFFFF0000, 0x10000, 0x600},
    };
    ExpectFlashLayout(rows, 0x10000, 5, "1234");
    EXPECT_EQ(boardtest::KernelState("flash.span"), "0xFFE00000 0x200000");
}

TEST(JuniorFlash, APartitionGrowsIntoTheFreeBlockOnly) {
    Mtd config(4);
    const std::string old = Bytes(4);
    // Below the flash, over zImage, over RedBoot: refused.
    EXPECT_EQ(config.Resize(0xFFDF0000, 0x10000), EINVAL);
    EXPECT_EQ(config.Resize(0xFFEC0000, 0x20000), EINVAL);
    EXPECT_EQ(config.Resize(0xFFEE0000, 0x30000), EINVAL);
    // Into the block no partition ever held: erased flash.
    ASSERT_EQ(config.Resize(0xFFEE0000, 0x20000), 0);
    EXPECT_EQ(config.Size(), 0x20000u);
    EXPECT_TRUE(SameBytes(Bytes(4), old + std::string(0x10000, '\xFF')));
    EXPECT_EQ(boardtest::KernelState("mtd4.range"), "0xFFEE0000 0x20000");
}

} // namespace
