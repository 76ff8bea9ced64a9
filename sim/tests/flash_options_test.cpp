// A board whose flash comes from the profile's options (see CMakeLists.txt):
// 128 KiB erase blocks, four partitions in the order given with a free
// stretch between RedBoot and the FIS directory, an extra directory entry
// without a partition, and chosen old image lengths.
#include "flash_support.h"

namespace {

using namespace simtest;

TEST(FlashOptions, LayTheFlashOutAsGiven) {
    const std::vector<LayoutRow> rows = {
        {0, "zImage", 0xFE000000, 0x200000, 0x12345},
        {1, "rd.gz", 0xFE200000, 0x400000, 0x3BF1BC}, // the default share of its size
        {2, "FIS Directory", 0xFE7E0000, 0x20000, 0x500},
        {3, "RedBoot", 0xFE600000, 0x80000, 0},
    };
    ExpectFlashLayout(rows, 0x20000, 2, "900", FisEntryBytes("user data", 0xFE800000, 0x20000, 0x100));
    EXPECT_EQ(boardtest::KernelState("flash.span"), "0xFE000000 0x800000");
    EXPECT_EQ(boardtest::KernelState("flash.fis"), "mtd2");
}

TEST(FlashOptions, RequestsUseTheErasedBlockSizeAndTheDirectorysDevice) {
    Mtd redboot(3), fis(2);
    EXPECT_EQ(redboot.Resize(0xFE600000, 0x90000), EINVAL);
    EXPECT_EQ(redboot.Range(kMemUnlock, 0, 0x10000), EINVAL);
    // Into the free stretch: erased flash there; back home: the old bytes.
    ASSERT_EQ(redboot.Resize(0xFE680000, 0x80000), 0);
    EXPECT_TRUE(SameBytes(Bytes(3), std::string(0x80000, '\xFF')));
    ASSERT_EQ(redboot.Resize(0xFE600000, 0x80000), 0);
    EXPECT_TRUE(SameBytes(Bytes(3), std::string(0x80000, '\xFF')));

    const std::string before = Bytes(2);
    ASSERT_EQ(fis.SetFisEntry("user data", 0xFE800000, 0x20000, 0x200), 0);
    EXPECT_EQ(Bytes(2).substr(4 * 256 + 32, 4), Be32(0x200));
    EXPECT_EQ(Bytes(2).substr(0, 4 * 256), before.substr(0, 4 * 256));
}

} // namespace
