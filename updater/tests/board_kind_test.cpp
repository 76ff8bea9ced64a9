// VEXAIsJuniorBoard: the model identifier first, then the kernel's
// hardware version.
#include "updater.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr const char *kInfo = "/etc.defaults/vexainfo.conf";
constexpr const char *kHwVersion = "/proc/sys/kernel/vexa_hw_version";

TEST(BoardKind, JuniorBoardIsToldByItsModelOrItsHardwareVersion) {
    struct Case {
        std::optional<std::string> unique; // nullopt: no key
        std::string hwVersion;
        int junior;
    };
    const std::string model = "quillmar_powerpc_k310+_1hd";
    // A model counts as junior if it starts with "sdkdebug" or ends in "_junior". Otherwise it
    // counts if the first hardware line ends in "-j", case-sensitive and with nothing after it. A
    // model under six characters, or none at all, gives 0 even with "-j". Length matters too: 97
    // x's plus "-j\n" makes 100 bytes and is junior, while 98 x's plus "-j" makes 100 bytes and is
    // not.
    const Case cases[] = {
        {model, "VX-K310\n", 0},
        {model, "VX-K310-j\n", 1},
        {"sdkdebug", "VX-K310\n", 1},
        {"sdkdebug_board", "VX-K310\n", 1},
        {"quillmar_junior", "VX-K310\n", 1},
        {"_junior", "VX-K310\n", 1},
        {"quillmar_junior2", "VX-K310\n", 0},
        // Models shorter than six characters, or none, are never junior.
        {"k310j", "VX-K310-j\n", 0},
        {"", "VX-K310-j\n", 0},
        {std::nullopt, "VX-K310-j\n", 0},
        {std::string(100, 'm'), "VX-K310-j\n", 0},
        // The first line of the hardware version, without its newline.
        {model, "-j\n", 1},
        {model, "j\n", 0},
        {model, "\n", 0},
        {model, "", 0},
        {model, "VX-K310-J\n", 0},
        {model, "VX-K310-j \n", 0},
        {model, "VX-K310-j", 1},
        {model, "VX-K310\nVX-K310-j\n", 0},
        {model, "VX-K310-j\ngarbage\n", 1},
        {model, std::string("\x01\xff\x7f", 3) + "\n", 0},
        {model, std::string(98, 'x') + "-j", 0},
        {model, std::string(97, 'x') + "-j\n", 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.unique) + " / " + testing::PrintToString(c.hwVersion));
        // With no model, the info file still exists but holds only another key.
        boardtest::WriteFile(kInfo, c.unique ? "unique=\"" + *c.unique + "\"\n" : "supportraid=\"yes\"\n");
        boardtest::WriteFile(kHwVersion, c.hwVersion);
        EXPECT_EQ(VEXAIsJuniorBoard(), c.junior);
    }
}

} // namespace
