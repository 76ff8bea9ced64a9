// Link information and the administrator's MTU setting on links slower
// than gigabit (net_slow_link_test.board: "eth0" at 100 Mbit/s). There the
// setting is only stored: the running interface keeps its MTU.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using boardtest::ReadFile;
using boardtest::WriteFile;

// True when any error-level syslog message matches the whole pattern, since std::regex_match
// anchors both ends; to find text inside a message the pattern needs ".*" around it.
bool Logged(const std::string &pattern) {
    const std::regex re(pattern);
    for (const std::string &message : boardtest::SyslogMessages(LOG_ERR))
        if (std::regex_match(message, re)) return true;
    return false;
}

// SetUp empties the syslog so each test sees only its own messages. TearDown puts the link back to
// 100 Mbit/s full duplex, because tests change it, and releases any file locks left held.
class NetSlowLink : public testing::Test {
protected:
    void SetUp() override { boardtest::SyslogClear(); }
    void TearDown() override {
        boardtest::SetKernelState("link.speed", "100");
        boardtest::SetKernelState("link.duplex", "full");
        VLIBFileLockCloseAll();
    }
};

TEST_F(NetSlowLink, LinkInformationFollowsTheDriver) {
    VEXAETHINFO board{-7, -7, -7};
    ASSERT_EQ(VEXANetGetEthInfo(&board, "eth0"), 0);
    EXPECT_EQ(board.speed, 100);
    EXPECT_EQ(board.duplex, 1);

    // Only 10, 100 and 1000 map to a speed; "2500" and "10000" give -1, while duplex is still read
    // on its own.
    struct Case {
        const char *speed, *duplex;
        int32_t expectSpeed, expectDuplex;
    } cases[] = {
        {"100", "full", 100, 1}, {"10", "half", 10, 0},     {"1000", "half", 1000, 0},
        {"2500", "full", -1, 1}, {"10000", "full", -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " " + c.duplex);
        boardtest::SetKernelState("link.speed", c.speed);
        boardtest::SetKernelState("link.duplex", c.duplex);
        VEXAETHINFO info{-7, -7, -7};
        ASSERT_EQ(VEXANetGetEthInfo(&info, "eth0"), 0);
        EXPECT_EQ(info.speed, c.expectSpeed);
        EXPECT_EQ(info.duplex, c.expectDuplex);
        EXPECT_EQ(info.mtu, 1500);
    }
}

TEST_F(NetSlowLink, ADriverWithoutLinkSettingsKeepsTheCallersSpeedAndDuplex) {
    // The driver then refuses its link settings: the call still succeeds, with the MTU read and
    // the caller's speed and duplex untouched.
    boardtest::SetKernelState("link.speed", "unsupported");
    VEXAETHINFO info{100, 0, -7};
    ASSERT_EQ(VEXANetGetEthInfo(&info, "eth0"), 0);
    EXPECT_EQ(info.speed, 100);
    EXPECT_EQ(info.duplex, 0);
    EXPECT_EQ(info.mtu, 1500);
}

TEST_F(NetSlowLink, TheMtuIsStoredButNotAppliedAndWithoutWaiting) {
    // The board's own 100 Mbit/s link first; then others, also a driver
    // that cannot tell the speed: that link is not known to be gigabit.
    for (const char *speed : {"", "10", "unsupported"}) {
        SCOPED_TRACE(speed);
        // With "unsupported", VEXANetGetEthInfo succeeds and leaves speed at -1 from
        // VEXANetSetMTUValue's initial record, so the fallback speed is not used and no error is
        // logged.
        if (*speed) boardtest::SetKernelState("link.speed", speed);
        WriteFile(SZF_VEXA_INFO, "hostname=\"store\"\neth0_mtu=\"1500\"\n");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(VEXANetSetMTUValue("9000", "eth0"), 0);
        // Applying waits 5 seconds for the link; nothing was applied.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(ReadFile(SZF_VEXA_INFO), "hostname=\"store\"\neth0_mtu=\"9000\"\n");
        EXPECT_EQ(VEXANetGetMTUSetting("eth0"), 1500);
    }
    EXPECT_TRUE(boardtest::SyslogMessages(LOG_ERR).empty());
}

TEST_F(NetSlowLink, AFailedStoreFailsTheSetting) {
    // A directory in place of the settings file makes the store fail. On the 100 Mbit/s link
    // nothing is applied, so only the store's failure is reported, and the link query logs
    // nothing.
    unlink(SZF_VEXA_INFO);
    ASSERT_EQ(mkdir(SZF_VEXA_INFO, 0755), 0);
    EXPECT_EQ(VEXANetSetMTUValue("9000", "eth0"), -1);
    EXPECT_NE(VLIBErrGet(), 0);
    EXPECT_TRUE(Logged("net_conf_set_mtu_value \\([0-9]+\\) Failed to set MTU value\\([0-9A-F]+\\)"));
    EXPECT_TRUE(Logged("net_set_mtu_value:[0-9]+ Failed to ifconfig MTU Value\\(0x[0-9A-F]{4}\\)"));
    EXPECT_FALSE(Logged(".*Can not get EthInfo.*"));
    EXPECT_EQ(VEXANetGetMTUSetting("eth0"), 1500);
    // Removing the directory lets later tests create the settings file again.
    ASSERT_EQ(rmdir(SZF_VEXA_INFO), 0);
}

} // namespace
