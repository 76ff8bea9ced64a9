// The serial number the kernel publishes and the sales region it tells.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

// Both functions read this kernel file. The tests overwrite it and afterwards write back the
// content they read first.
constexpr const char *kSerialFile = "/proc/sys/kernel/vexa_serial";

TEST(SerialRegion, TheBoardsSerialNumberIsRead) {
    // The board was made with --serial B5K1M00123.
    char serial[SERIAL_NUMBER_MAX + 1];
    ASSERT_EQ(VEXAGetSerialNumber(serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "B5K1M00123");
    char region[4];
    ASSERT_EQ(VEXAGetSerialRegion(region, sizeof region), 0);
    EXPECT_STREQ(region, "M");
}

// Each case writes the file, then checks the serial number read back and the region derived from
// it.
TEST(SerialRegion, TheFifthCharacterTellsTheRegion) {
    const std::string original = boardtest::ReadFile(kSerialFile);
    struct Case {
        const char *content;
        const char *serial;
        const char *region;
    };
    const Case cases[] = {
        {"B5K1M00123\n", "B5K1M00123", "M"},
        {"B5K1N00123\n", "B5K1N00123", ""},
        {"B5K1m00123\n", "B5K1m00123", ""},  // upper case only
        {"M5K1N00123\n", "M5K1N00123", ""},  // only the fifth character counts
        {"B5KM\n", "B5KM", ""},              // too short to have a fifth character
        {"B5K1M", "B5K1M", "M"},             // no line feed
        {"B5K1M0012345678901\n", "B5K1M0012345678", "M"}, // 15 characters kept
        {"\n", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        boardtest::WriteFile(kSerialFile, c.content);
        // Both buffers start as "x", so a call that returned 0 but left the buffer untouched fails
        // the checks for an empty result.
        char serial[SERIAL_NUMBER_MAX + 1] = "x";
        ASSERT_EQ(VEXAGetSerialNumber(serial, sizeof serial), 0);
        EXPECT_STREQ(serial, c.serial);
        char region[4] = "x";
        ASSERT_EQ(VEXAGetSerialRegion(region, sizeof region), 0);
        EXPECT_STREQ(region, c.region);
    }
    // Writes back the content read before the loop.
    boardtest::WriteFile(kSerialFile, original);
}

TEST(SerialRegion, AnUnreadableSerialNumberIsLoggedAndTellsNoRegion) {
    const std::string original = boardtest::ReadFile(kSerialFile);
    // An empty file makes fgets fail, so the serial number read returns -1 and the region call
    // logs and fails.
    boardtest::WriteFile(kSerialFile, ""); // nothing to read
    boardtest::SyslogClear();
    char region[4] = "x";
    EXPECT_EQ(VEXAGetSerialRegion(region, sizeof region), -1);
    EXPECT_STREQ(region, "");
    const auto messages = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(messages[0].find(' ')), " Failed to get serial number from flash.");
    EXPECT_EQ(messages[0].rfind("external_get_serial_region:", 0), 0u) << messages[0];
    boardtest::WriteFile(kSerialFile, original);
}

} // namespace
