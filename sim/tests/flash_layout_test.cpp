// The flash of a board of the default profile: the standard board's eight
// partitions in partition map order, 64 KiB erase blocks, the FIS directory
// and the old images, as the appliance's programs see them.
#include "flash_support.h"

namespace {

using namespace simtest;

TEST(StandardFlash, HasEightPartitionsTheDirectoryListsInMapOrder) {
    const std::vector<LayoutRow> rows = {
        {0, "RedBoot", 0xFF000000, 0x40000, 0x3A448},       {1, "zImage", 0xFF040000, 0x200000, 0x1C5EDA},
        {2, "rd.gz", 0xFF240000, 0x500000, 0x4AEE2C},       {3, "AllLib.tgz", 0xFF740000, 0x800000, 0x6F3C15},
        {4, "vendor", 0xFFF40000, 0x10000, 0xC000},         {5, "vexacfg", 0xFFF50000, 0x90000, 0x5A3C0},
        {6, "RedBoot Config", 0xFFFE0000, 0x10000, 0x1000}, {7, "FIS Directory", 0xFFFF0000, 0x10000, 0x800},
    };
    ExpectFlashLayout(rows, 0x10000, 7, "900");
    EXPECT_EQ(boardtest::KernelState("flash.span"), "0xFF000000 0x1000000");
    // The old images differ from each other.
    EXPECT_NE(Bytes(1).substr(64, 64), Bytes(2).substr(64, 64));
}

} // namespace
