// The system partition check on a board without RAID: the first partition of
// /dev/hda, which can grow when the third partition starts late enough.
#include "board_test.h"
#include "command_record.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <syslog.h>
#include <vector>

using boardtest::ClearKernelState;
using boardtest::SetKernelState;

namespace {

// What the board's sfdisk prints for partition n of hda.
std::string SfdiskLine(int n, uint64_t start, uint64_t sectors) {
    // Fields are start, end (start + sectors - 1), sector count and type; for n 1, start 63 and
    // 530082 sectors the line is "/dev/hda1  63  530144  530082  83  Linux".
    return "/dev/hda" + std::to_string(n) + "  " + std::to_string(start) + "  " +
           std::to_string(start + sectors - 1) + "  " + std::to_string(sectors) + "  83  Linux";
}

// The updater's error lines since the last call, with "updater:<line> " made
// "updater:N " so that only the texts are compared.
std::vector<std::string> TakeLogLines() {
    // Clearing after reading lets each check see only the lines its own call logged.
    std::vector<std::string> lines;
    for (const auto &message : boardtest::SyslogMessages(LOG_ERR))
        lines.push_back(std::regex_replace(message, std::regex("^updater:\\d+ "), "updater:N "));
    boardtest::SyslogClear();
    return lines;
}

class SystemPartition : public ::testing::Test {
protected:
    // Both partitions' sfdisk output is cleared, so a test that sets none (ExtractSizesAtTheEdges)
    // sees the board's default state.
    void SetUp() override {
        ClearKernelState("sfdisk.hda.1");
        ClearKernelState("sfdisk.hda.3");
        boardtest::SyslogClear();
    }
    // Clearing again on exit leaves no partition state or log lines behind for later tests.
    void TearDown() override { SetUp(); }
};

TEST_F(SystemPartition, CapacityOfTheFirstPartition) {
    struct Case {
        const char *name;
        // The expected capacity is half the sector count, rounded down: 530082 gives 265041 and
        // 1001 gives 500. A 273042-sector hda1 counts as 265041 when hda3 starts at 1333332 or
        // later.
        uint64_t hda1Sectors;
        std::string hda3;  // sfdisk's line for hda3
        uint64_t capacity; // KiB
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"board default", 530082, SfdiskLine(3, 1333332, 1000), 265041, {}},
        {"small, resizeable", 273042, SfdiskLine(3, 1333332, 1000), 265041, {}},
        {"small, third partition too early", 273042, SfdiskLine(3, 1333331, 1000), 136521,
         {"updater:N System Partition is not resizeable. (1333331)"}},
        {"small, third partition unreadable", 273042, "", 136521,
         {"updater:N RCPartitionConfigs(/dev/hda3) failed"}},
        {"other size never grows", 273043, SfdiskLine(3, 1333332, 1000), 136521, {}},
        {"odd sector count", 1001, SfdiskLine(3, 1333332, 1000), 500, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetKernelState("sfdisk.hda.1", SfdiskLine(1, 63, c.hda1Sectors));
        SetKernelState("sfdisk.hda.3", c.hda3);
        boardtest::SyslogClear();

        // Exactly enough room: the package and 10240 KiB to spare.
        EXPECT_EQ(UPDTCheckSystemPartition(static_cast<int64_t>(c.capacity) - 10240), 1);
        EXPECT_EQ(TakeLogLines(), c.logged);

        // Each call reads the partitions again, so any hda3 lines are logged a second time,
        // followed by the refusal that shows the capacity and the KiB needed.
        std::vector<std::string> logged = c.logged;
        logged.push_back("updater:N System Partition is not sufficient. (" + std::to_string(c.capacity) + " < " +
                         std::to_string(c.capacity + 1) + ")");
        EXPECT_EQ(UPDTCheckSystemPartition(static_cast<int64_t>(c.capacity) - 10240 + 1), 0);
        EXPECT_EQ(TakeLogLines(), logged);
    }
}

TEST_F(SystemPartition, UnreadableFirstPartitionIsTooSmall) {
    // An empty line, and lines lacking the type or the name, count as unreadable; the check then
    // refuses even a zero extract.
    for (const char *line : {"", "/dev/hda1 63 530144 530082", "/dev/hda1 63 530144 530082 83"}) {
        SCOPED_TRACE(line);
        SetKernelState("sfdisk.hda.1", line);
        boardtest::SyslogClear();
        EXPECT_EQ(UPDTCheckSystemPartition(0), 0);
        EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"updater:N RCPartitionConfigs(/dev/hda1) failed"});
    }
}

TEST_F(SystemPartition, ExtractSizesAtTheEdges) {
    // The board's default: 265041 KiB.
    struct Case {
        int64_t extract;
        int result;
        const char *needed; // in the log line when refused
    };
    // Zero and negative sizes fit. INT64_MAX and INT64_MAX - 10240 are refused, and the needed
    // size in the log is held at 9223372036854775807 rather than wrapping.
    for (const Case &c : {Case{0, 1, nullptr}, Case{-5, 1, nullptr}, Case{INT64_MIN, 1, nullptr},
                          Case{254802, 0, "265042"}, Case{INT64_MAX, 0, "9223372036854775807"},
                          Case{INT64_MAX - 10240, 0, "9223372036854775807"}}) {
        SCOPED_TRACE(c.extract);
        EXPECT_EQ(UPDTCheckSystemPartition(c.extract), c.result);
        std::vector<std::string> logged;
        // Only a refusal logs, naming the 265041 KiB default and the needed total.
        if (c.needed) logged.push_back(std::string("updater:N System Partition is not sufficient. (265041 < ") + c.needed + ")");
        EXPECT_EQ(TakeLogLines(), logged);
    }
}

TEST_F(SystemPartition, ResizeableWhenTheThirdPartitionStartsLate) {
    struct Case {
        std::string hda3;
        int result;
        std::vector<std::string> logged;
    };
    // Start sector 1333332 is the earliest the cases accept. 8000000000 checks a start beyond 32
    // bits, and a line without type and name fails to read.
    const Case cases[] = {
        {SfdiskLine(3, 1333332, 1000), 1, {}},
        {SfdiskLine(3, 8000000000ULL, 1000), 1, {}},
        {SfdiskLine(3, 1333331, 1000), 0, {"updater:N System Partition is not resizeable. (1333331)"}},
        {SfdiskLine(3, 0, 1000), 0, {"updater:N System Partition is not resizeable. (0)"}},
        {"/dev/hda3 1333332 1334331 1000", 0, {"updater:N RCPartitionConfigs(/dev/hda3) failed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hda3);
        SetKernelState("sfdisk.hda.3", c.hda3);
        boardtest::SyslogClear();
        // The result is 1 for resizeable, and 0 both for a too-early start and for an unreadable
        // hda3.
        EXPECT_EQ(UPDTIsSystemPartitionResizeable(), c.result);
        EXPECT_EQ(TakeLogLines(), c.logged);
    }
}

} // namespace
