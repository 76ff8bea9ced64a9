// A board made of the profile's raw and missing pieces, for the bad-input
// tests of the programs: no "unique" key, a broken installed VERSION, a
// hardware version without its newline, no /writeable, no network, an md
// device that is not running, and extra settings (see CMakeLists.txt).
#include "board_test.h"
#include "net_support.h"
#include "storage_support.h"

#include <gtest/gtest.h>

namespace {

using boardtest::ReadFile;

TEST(BadInputBoard, FilesAreExactlyAsGiven) {
    EXPECT_EQ(ReadFile("/etc.defaults/VERSION"), "majorversion=\"2\nbuildnumber=12x");
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vexa_hw_version"), "VX-K310-j");
    EXPECT_EQ(ReadFile("/etc.defaults/vexainfo.conf"), "supportraid=\"yes\"\nsupportMTU=\"yes\"\n");
    EXPECT_EQ(ReadFile("/etc/vexainfo.conf"), "supportraid=\"yes\"\nsupportMTU=\"no\"\neth0_mtu=\"9000\"\n");
    EXPECT_FALSE(boardtest::FileExists("/writeable"));
    EXPECT_TRUE(boardtest::FileExists("/initrd"));
}

TEST(BadInputBoard, HasNoNetworkButLoopback) {
    EXPECT_EQ(simtest::ProcNetDevNames(), std::vector<std::string>{"lo"});
    simtest::Socket sock;
    EXPECT_EQ(sock.Flags("eth0"), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST(BadInputBoard, Md0IsNotRunningAndHasNoMembers) {
    simtest::Md0 md;
    mdu_array_info_t info{};
    EXPECT_EQ(md.ArrayInfo(&info), -1);
    EXPECT_EQ(errno, ENODEV);
    std::array<uint32_t, 3> sync{};
    EXPECT_EQ(md.Sync(&sync), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(simtest::Shell("ls -A /sys/block/md0/md").out, "");
}

} // namespace
