// The alternate flash of a board of that kind: its default layout in units,
// the driver's format, partition and table requests on /dev/mtd0, writes
// that overwrite, the fault and kill plans, and a boot that leaves the
// flash as it is.
#include "flash_support.h"

#include <csignal>
#include <functional>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

using namespace simtest;
using boardtest::ClearKernelState;
using boardtest::KernelState;
using boardtest::SetKernelState;

constexpr unsigned long kFormat = 0x80044D18UL;
constexpr unsigned long kPartition = 0x80044D19UL;
constexpr unsigned long kTable = 0x40044D1AUL;
constexpr uint32_t kUnit = 16384;
constexpr int kDevices = 8;

struct Row {
    const char *name;
    uint32_t units, dataLength;
};
// The board's default layout: all 967 units, the old images of build 1234.
const Row kDefault[kDevices] = {
    {"RedBoot", 16, 0x3A448},   {"zImage", 128, 0x1C5EDA}, {"rd.gz", 320, 0x4AEE2C},       {"AllLib.tgz", 467, 0x6F3C15},
    {"vendor", 4, 0xC000},      {"vexacfg", 24, 0x5A3C0},  {"RedBoot Config", 4, 0x1000}, {"FIS Directory", 4, 0x800},
};

// The driver's table: (size, data length) per partition.
using Table = std::vector<std::pair<uint32_t, uint32_t>>;

uint32_t Be32At(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Requests on /dev/mtd0 (or another device); 0 or the errno.
int FormatRequest(unsigned long units, int device = 0) {
    Mtd mtd(device);
    errno = 0;
    return ioctl(mtd.fd(), kFormat, units) == 0 ? 0 : errno;
}
int PartitionRequest(const std::vector<uint32_t> &units, int device = 0) {
    std::string list;
    for (uint32_t n : units) list += Be32(n);
    return Mtd(device).Request(kPartition, list.data());
}
Table ReadTable() {
    unsigned char raw[64];
    EXPECT_EQ(Mtd(0).Request(kTable, raw), 0);
    Table table;
    for (int i = 0; i < kDevices; ++i) table.push_back({Be32At(raw + 8 * i), Be32At(raw + 8 * i + 4)});
    return table;
}

Table DefaultTable() {
    Table table;
    for (const auto &row : kDefault) table.push_back({row.units * kUnit, row.dataLength});
    return table;
}

// Runs CALL in a child process of its own process group (a kill plan kills
// the group); the signal that ended it, or 0.
int SignalOfChild(const std::function<void()> &call) {
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        call();
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Every test starts from the board as it was made.
class AlternateFlash : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pristine_ = new std::vector<std::string>;
        for (int n = 0; n < kDevices; ++n) pristine_->push_back(Bytes(n));
    }
    static void TearDownTestSuite() { delete pristine_; }
    void TearDown() override {
        for (const char *key : {"fault.format.mtd0", "fault.partition.mtd0", "fault.write.mtd1", "fault.full.mtd1",
                                "fault.kill"})
            ClearKernelState(key);
        for (int n = 0; n < kDevices; ++n) {
            const std::string device = "mtd" + std::to_string(n);
            ClearKernelState(device + ".units");
            ClearKernelState(device + ".data_len");
            // Past the flash's semantics: the board's own bytes back.
            const std::string &bytes = (*pristine_)[static_cast<size_t>(n)];
            int fd = static_cast<int>(
                syscall(SYS_openat, AT_FDCWD, ("/dev/" + device).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            ASSERT_GE(fd, 0);
            ASSERT_EQ(syscall(SYS_write, fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
            close(fd);
        }
    }

    static std::vector<std::string> *pristine_;
};
std::vector<std::string> *AlternateFlash::pristine_;

TEST_F(AlternateFlash, HasEightPartitionsInUnitsWithTheirOldImages) {
    EXPECT_EQ(KernelState("flash.kind"), "alternate");
    EXPECT_EQ(KernelState("syscall.401.word"), "1");
    EXPECT_EQ(ReadTable(), DefaultTable());
    for (int n = 0; n < kDevices; ++n) {
        SCOPED_TRACE(kDefault[n].name);
        EXPECT_EQ(KernelState("mtd" + std::to_string(n) + ".name"), kDefault[n].name);
        Mtd mtd(n, O_RDONLY);
        mtd_info_user info{};
        ASSERT_EQ(mtd.Info(&info), 0);
        EXPECT_EQ(info.size, kDefault[n].units * kUnit);
        EXPECT_EQ(info.erasesize, kUnit);
        const std::string bytes = Bytes(n);
        ASSERT_EQ(bytes.size(), kDefault[n].units * kUnit);
        const std::string title = std::string(kDefault[n].name) + " build 1234\n";
        EXPECT_EQ(bytes.substr(0, title.size()), title);
        EXPECT_EQ(bytes.find_first_not_of('\xFF', kDefault[n].dataLength), std::string::npos);
    }
    EXPECT_FALSE(boardtest::FileExists("/dev/mtd8"));
}

TEST_F(AlternateFlash, FormatErasesEveryPartitionAndKeepsItsSize) {
    // The format takes the unit count itself, through /dev/mtd0 only.
    EXPECT_EQ(FormatRequest(966), EINVAL);
    EXPECT_EQ(FormatRequest(967, 1), EINVAL);
    EXPECT_TRUE(SameBytes(Bytes(1), (*pristine_)[1]));
    ASSERT_EQ(FormatRequest(967), 0);
    Table expected = DefaultTable();
    for (auto &pair : expected) pair.second = 0;
    EXPECT_EQ(ReadTable(), expected);
    for (int n = 0; n < kDevices; ++n)
        EXPECT_TRUE(SameBytes(Bytes(n), std::string(kDefault[n].units * kUnit, '\xFF'))) << n;
}

TEST_F(AlternateFlash, PartitionGivesTheNewSizesErased) {
    const std::vector<uint32_t> units = {16, 132, 316, 467, 4, 24, 4, 4};
    // No partition without a unit, no more units than the flash has, and
    // the list goes through /dev/mtd0 only.
    EXPECT_EQ(PartitionRequest({16, 0, 448, 467, 4, 24, 4, 4}), EINVAL);
    EXPECT_EQ(PartitionRequest({16, 132, 317, 467, 4, 24, 4, 4}), EINVAL);
    EXPECT_EQ(PartitionRequest(units, 3), EINVAL);
    EXPECT_EQ(ReadTable(), DefaultTable());
    ASSERT_EQ(PartitionRequest(units), 0);
    for (int n = 0; n < kDevices; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Mtd(n, O_RDONLY).Size(), units[n] * kUnit);
        EXPECT_TRUE(SameBytes(Bytes(n), std::string(units[n] * kUnit, '\xFF')));
        EXPECT_EQ(ReadTable()[n], std::make_pair(units[n] * kUnit, 0u));
    }
}

TEST_F(AlternateFlash, WritesOverwriteUpToThePartitionsEndAndSetTheDataLength) {
    Mtd mtd(1);
    const uint32_t size = 128 * kUnit;
    const std::string a = Pattern(40000, 1), b = Pattern(30000, 2);
    // No erase, no unlock: a write replaces what was there.
    ASSERT_EQ(pwrite(mtd.fd(), a.data(), a.size(), 0), static_cast<ssize_t>(a.size()));
    ASSERT_EQ(pwrite(mtd.fd(), b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    EXPECT_TRUE(SameBytes(Bytes(1), b + a.substr(b.size()) + (*pristine_)[1].substr(a.size())));
    // The data length is the end of the furthest write since the
    // partition was made: the old image's here.
    EXPECT_EQ(ReadTable()[1].second, kDefault[1].dataLength);
    boardtest::WriteFile("/tmp/image", Pattern(size - 100, 3));
    ASSERT_EQ(system("/bin/dd if=/tmp/image of=/dev/mtd1 bs=16384 2>/dev/null"), 0);
    EXPECT_EQ(ReadTable()[1].second, size - 100);
    EXPECT_EQ(Bytes(1).size(), size);
    // The end of the partition cuts a write short; one at the end fails.
    EXPECT_EQ(pwrite(mtd.fd(), a.data(), 300, size - 100), 100);
    errno = 0;
    EXPECT_EQ(pwrite(mtd.fd(), a.data(), 10, size), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadTable()[1].second, size);
    // The NOR flash's requests are not this driver's.
    EXPECT_EQ(mtd.Erase(0, kUnit), ENOTTY);
    EXPECT_EQ(mtd.Lock(), ENOTTY);
    EXPECT_EQ(mtd.Resize(0, kUnit), ENOTTY);
}

TEST_F(AlternateFlash, FaultPlansFailChosenRequestsAndChangeNothing) {
    SetKernelState("fault.format.mtd0", "2");
    SetKernelState("fault.partition.mtd0", "1");
    SetKernelState("fault.write.mtd1", "1");
    ASSERT_EQ(FormatRequest(967), 0);
    EXPECT_EQ(FormatRequest(967), EIO);
    EXPECT_EQ(KernelState("fault.format.mtd0"), std::nullopt);
    const Table formatted = ReadTable();
    EXPECT_EQ(PartitionRequest({17, 127, 320, 467, 4, 24, 4, 4}), EIO);
    EXPECT_EQ(ReadTable(), formatted);
    Mtd mtd(1);
    errno = 0;
    EXPECT_EQ(pwrite(mtd.fd(), "x", 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pwrite(mtd.fd(), "x", 1, 0), 1);
    SetKernelState("fault.full.mtd1", "0x100");
    EXPECT_EQ(pwrite(mtd.fd(), "yyyy", 4, 0xFE), 2);
    EXPECT_EQ(Bytes(1).substr(0, 1), "x");
}

TEST_F(AlternateFlash, AKillPlanStopsTheProcessGroupBeforeTheRequest) {
    SetKernelState("fault.kill", "partition 1");
    EXPECT_EQ(SignalOfChild([] { FormatRequest(967); }), 0);
    EXPECT_EQ(SignalOfChild([] { PartitionRequest({16, 132, 316, 467, 4, 24, 4, 4}); }), SIGKILL);
    // Formatted, never partitioned; the plan is gone.
    EXPECT_EQ(ReadTable()[1], std::make_pair(128 * kUnit, 0u));
    EXPECT_EQ(KernelState("fault.kill"), std::nullopt);
    SetKernelState("fault.kill", "format 1");
    EXPECT_EQ(SignalOfChild([] { FormatRequest(967); }), SIGKILL);
    SetKernelState("fault.kill", "write 2");
    EXPECT_EQ(SignalOfChild([] {
                  boardtest::WriteFile("/tmp/image", Pattern(3 * kUnit, 4));
                  std::system("/bin/dd if=/tmp/image of=/dev/mtd2 bs=16384 2>/dev/null");
              }),
              SIGKILL);
    EXPECT_TRUE(SameBytes(Bytes(2).substr(0, 2 * kUnit), Pattern(3 * kUnit, 4).substr(0, kUnit) +
                                                              std::string(kUnit, '\xFF')));
}

TEST_F(AlternateFlash, ABootLeavesTheFlashAsItIs) {
    ASSERT_EQ(FormatRequest(967), 0);
    ASSERT_EQ(PartitionRequest({20, 124, 320, 467, 4, 24, 4, 4}), 0);
    boardtest::WriteFile("/tmp/image", Pattern(5000, 5));
    ASSERT_EQ(system("/bin/dd if=/tmp/image of=/dev/mtd0 2>/dev/null"), 0);
    const Table table = ReadTable();
    std::vector<std::string> before;
    for (int n = 0; n < kDevices; ++n) before.push_back(Bytes(n));
    SetKernelState("fault.write.mtd1", "1");
    boardtest::Reboot();
    EXPECT_EQ(ReadTable(), table);
    for (int n = 0; n < kDevices; ++n) EXPECT_TRUE(SameBytes(Bytes(n), before[static_cast<size_t>(n)])) << n;
    EXPECT_EQ(KernelState("fault.write.mtd1"), std::nullopt);
    EXPECT_EQ(KernelState("mtd0.locked"), std::nullopt);
}

} // namespace
