// The system partition check on a RAID board: the size of the md device
// /dev/md0.
#include "board_test.h"
#include "command_record.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <syslog.h>
#include <vector>

using boardtest::ClearKernelState;
using boardtest::FileExists;
using boardtest::SetKernelState;

namespace {

std::vector<std::string> TakeLogLines() {
    std::vector<std::string> lines;
    for (const auto &message : boardtest::SyslogMessages(LOG_ERR))
        lines.push_back(std::regex_replace(message, std::regex("^updater:\\d+ "), "updater:N "));
    boardtest::SyslogClear();
    return lines;
}

class RaidSystemPartition : public ::testing::Test {
protected:
    void SetUp() override {
        ClearKernelState("md0.size");
        ClearKernelState("md0.active");
        boardtest::SyslogClear();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(RaidSystemPartition, CapacityIsTheDeviceSize) {
    struct Case {
        uint64_t bytes;
        uint64_t capacity; // KiB
    };
    // Whole KiB only; a device of 4 TiB or more keeps its full size.
    for (const Case &c : {Case{2ULL << 30, 2097152}, Case{300000ULL * 1024 + 1023, 300000},
                          Case{5ULL << 40, 5368709120ULL}}) {
        SCOPED_TRACE(c.bytes);
        SetKernelState("md0.size", std::to_string(c.bytes));
        EXPECT_EQ(UPDTCheckSystemPartition(static_cast<int64_t>(c.capacity) - 10240), 1);
        EXPECT_TRUE(TakeLogLines().empty());
        EXPECT_EQ(UPDTCheckSystemPartition(static_cast<int64_t>(c.capacity) - 10240 + 1), 0);
        EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"updater:N System Partition is not sufficient. (" +
                                                           std::to_string(c.capacity) + " < " +
                                                           std::to_string(c.capacity + 1) + ")"});
    }
    // sfdisk is not asked on a RAID board.
    EXPECT_FALSE(FileExists("/.boardsim/commands") &&
                 boardtest::ReadFile("/.boardsim/commands").find("/sbin/sfdisk") != std::string::npos);
}

TEST_F(RaidSystemPartition, ArrayThatCannotBeReadIsTooSmall) {
    // Not running: no error from the library beyond "no such device".
    SetKernelState("md0.active", "no");
    EXPECT_EQ(UPDTCheckSystemPartition(0), 0);
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"updater:N Failed to get RAID info, err=0, errno=0x600"});

    // A member directory without its state file fails the whole record.
    ClearKernelState("md0.active");
    std::filesystem::create_directory("/sys/block/md0/md/dev-sdc3");
    EXPECT_EQ(UPDTCheckSystemPartition(0), 0);
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"updater:N Failed to get RAID info, err=-1, errno=0x900"});
    std::filesystem::remove("/sys/block/md0/md/dev-sdc3");
    EXPECT_EQ(UPDTCheckSystemPartition(0), 1);
}

} // namespace
