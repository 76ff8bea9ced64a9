// Support for the flash scenarios: the board's flash as the tests see it
// (device bytes, device sizes, RedBoot's FIS directory), package images and
// the checks that compare a whole flash before and after an update.
#ifndef UPDATER_FLASH_SUPPORT_H
#define UPDATER_FLASH_SUPPORT_H

#include "updater_scenario.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mtd/mtd-abi.h>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace flashtest {

inline constexpr uint32_t kBlock = 0x10000; // erase block of the default boards
// The board's request numbers (PowerPC encodes the direction differently
// from the host's <mtd/mtd-abi.h>).
inline constexpr unsigned long kMemGetInfo = 0x40204D01UL;
inline constexpr unsigned long kMemLock = 0x80084D05UL;
inline constexpr unsigned long kMemUnlock = 0x80084D06UL;

// One partition of the standard board's default flash, in device order.
struct Partition {
    const char *name;  // FIS directory name
    const char *image; // image file in a package
    uint32_t address;
    uint32_t size;
    uint32_t dataLength;
};
inline const std::vector<Partition> kStandard = {
    {"RedBoot", "RedBoot.msys", 0xFF000000, 0x40000, 0x3A448},
    {"zImage", "zImage", 0xFF040000, 0x200000, 0x1C5EDA},
    {"rd.gz", "rd.bin", 0xFF240000, 0x500000, 0x4AEE2C},
    {"AllLib.tgz", "AllLib.tgz", 0xFF740000, 0x800000, 0x6F3C15},
    {"vendor", "vendor", 0xFFF40000, 0x10000, 0xC000},
    {"vexacfg", "vexacfg", 0xFFF50000, 0x90000, 0x5A3C0},
    {"RedBoot Config", "RedBoot Config", 0xFFFE0000, 0x10000, 0x1000},
    {"FIS Directory", "FIS Directory", 0xFFFF0000, 0x10000, 0x800},
};

inline std::string Device(int n) { return "/dev/mtd" + std::to_string(n); }

// One FIS directory entry: the fields the updater reads and writes.
struct FisRecord {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t dataLength = 0;
    bool operator==(const FisRecord &) const = default;
};
inline std::ostream &operator<<(std::ostream &out, const FisRecord &r) {
    return out << "{" << r.name << std::hex << " 0x" << r.address << " 0x" << r.size << " 0x" << r.dataLength
               << std::dec << "}";
}

inline uint32_t Be32At(const std::string &bytes, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The entries of the directory held by device N, up to the first one whose
// first byte is 0xFF.
inline std::vector<FisRecord> ReadFisDirectory(int n) {
    const std::string bytes = boardtest::ReadFile(Device(n));
    std::vector<FisRecord> records;
    for (size_t at = 0; at + 256 <= bytes.size() && bytes[at] != '\xFF'; at += 256) {
        FisRecord r;
        r.name = bytes.substr(at, 16).c_str();
        r.address = Be32At(bytes, at + 16);
        r.size = Be32At(bytes, at + 24);
        r.dataLength = Be32At(bytes, at + 32);
        records.push_back(r);
    }
    return records;
}

// The standard board's default directory.
inline std::vector<FisRecord> StandardDirectory() {
    std::vector<FisRecord> records;
    for (const auto &p : kStandard) records.push_back({p.name, p.address, p.size, p.dataLength});
    return records;
}

// The size MEMGETINFO reports for device N (0 on failure).
inline uint32_t DeviceSize(int n) {
    int fd = open(Device(n).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << Device(n) << ": " << std::strerror(errno);
    if (fd < 0) return 0;
    mtd_info_user info{};
    EXPECT_EQ(ioctl(fd, kMemGetInfo, &info), 0) << Device(n) << ": " << std::strerror(errno);
    close(fd);
    return info.size;
}

// The whole flash as a reader sees it.
struct FlashSnapshot {
    std::vector<std::string> bytes; // per device
    std::vector<uint32_t> sizes;    // per device, as MEMGETINFO reports it
    std::vector<FisRecord> directory;
};
inline FlashSnapshot Snapshot(int devices, int fisDevice) {
    FlashSnapshot s;
    for (int n = 0; n < devices; ++n) {
        s.bytes.push_back(boardtest::ReadFile(Device(n)));
        s.sizes.push_back(DeviceSize(n));
    }
    s.directory = ReadFisDirectory(fisDevice);
    return s;
}

inline std::string HexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Equal byte strings; on a difference, the first differing offset instead
// of the bytes (partitions are megabytes).
inline testing::AssertionResult SameBytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // The message takes each value on its own: a stream manipulator would
    // not reach the next one.
    return testing::AssertionFailure() << "bytes differ at offset " << HexText(at) << " (sizes " << actual.size()
                                       << " and " << expected.size() << ")";
}

// Every device byte for byte, every device size and the directory as in
// BEFORE.
inline void ExpectFlashUnchanged(const FlashSnapshot &before, int fisDevice) {
    FlashSnapshot after = Snapshot(static_cast<int>(before.bytes.size()), fisDevice);
    for (size_t n = 0; n < before.bytes.size(); ++n) {
        SCOPED_TRACE(Device(static_cast<int>(n)));
        EXPECT_EQ(after.sizes[n], before.sizes[n]);
        EXPECT_TRUE(SameBytes(after.bytes[n], before.bytes[n]));
    }
    EXPECT_EQ(after.directory, before.directory);
}

// What a partition of SIZE bytes holds after IMAGE was written into it:
// the image, then erased flash.
inline std::string Written(const std::string &image, uint32_t size) {
    return image + std::string(size - image.size(), '\xFF');
}

// Image bytes that differ from every old image and from each other: a
// title line, then a pattern with ones and zeros in every bit position.
inline std::string Image(const std::string &name, size_t size) {
    std::string bytes = name + " build 901\n";
    uint32_t x = static_cast<uint32_t>(std::hash<std::string>{}(name));
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 16);
    }
    bytes.resize(size);
    return bytes;
}

// Writes image FILE of SIZE bytes into the package directory; returns it.
inline std::string PutImage(const std::string &file, size_t size) {
    std::string bytes = Image(file, size);
    boardtest::WriteFile(std::string(scenario::kPackageDir) + "/" + file, bytes);
    return bytes;
}

// The place and size of device N in the flash, as the fake kernel keeps it
// ("ADDR SIZE").
inline std::pair<uint64_t, uint64_t> FlashRange(int n) {
    auto value = boardtest::KernelState("mtd" + std::to_string(n) + ".range");
    EXPECT_TRUE(value) << "no range of " << Device(n);
    if (!value) return {0, 0};
    size_t blank = value->find(' ');
    return {std::stoull(value->substr(0, blank), nullptr, 0), std::stoull(value->substr(blank + 1), nullptr, 0)};
}

// Puts the flash back as PRISTINE holds it: every device's bytes (with the
// system calls themselves, past the flash's semantics), places (from its
// directory, in device order) and locks; the whole-flash file is made
// again at the next resize.
inline void RestoreFlash(const FlashSnapshot &pristine) {
    for (size_t n = 0; n < pristine.bytes.size(); ++n) {
        const FisRecord &e = pristine.directory[n];
        const std::string device = Device(static_cast<int>(n));
        boardtest::SetKernelState("mtd" + std::to_string(n) + ".range", HexText(e.address) + " " + HexText(e.size));
        boardtest::SetKernelState("mtd" + std::to_string(n) + ".locked", "yes");
        const std::string &bytes = pristine.bytes[n];
        int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, device.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_GE(fd, 0) << device;
        ASSERT_EQ(syscall(SYS_write, fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        close(fd);
    }
    std::error_code ignored;
    std::filesystem::remove("/.boardsim/flash", ignored);
}

// LINES appear in LOG in this order (other lines may come between).
inline testing::AssertionResult InOrder(const std::vector<std::string> &log, const std::vector<std::string> &lines) {
    size_t at = 0;
    for (const auto &line : log)
        if (at < lines.size() && line == lines[at]) ++at;
    if (at == lines.size()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "missing, in this order after the earlier ones: \"" << lines[at] << "\"";
}

// The write pass of RECORDS from FROM on: "P" percentages that never go
// down, start at 60, pass through at least STEPS different values and end
// with 100; the index after them.
inline size_t ExpectRisingWritePass(const std::vector<std::string> &records, size_t from, int steps) {
    size_t at = from;
    int last = 60, distinct = 0;
    for (; at < records.size() && records[at][0] == 'P'; ++at) {
        int percent = std::stoi(records[at].substr(2));
        EXPECT_GE(percent, last) << "record " << at << ": " << records[at];
        EXPECT_LE(percent, 100) << "record " << at;
        if (percent != last) ++distinct;
        last = percent;
    }
    EXPECT_EQ(last, 100);
    EXPECT_GE(distinct, steps) << "the write pass does not rise step by step";
    return at;
}

// ---- Interrupted updates ---------------------------------------------------------

// Where the first run of an interrupted update is stopped: a kill plan
// (fault.kill) and, for a first run that must be rolling back when it is
// stopped, the fault plan that makes it fail (ResumeMatrix::rollbackKey).
struct KillPoint {
    std::string plan;
    std::string rollbackFault;
    std::string Name() const { return plan + (rollbackFault.empty() ? "" : " in the rollback"); }
};

// The kill points at progress records 1 to RECORDS.
inline std::vector<KillPoint> ProgressPoints(size_t records) {
    std::vector<KillPoint> points;
    for (size_t k = 1; k <= records; ++k) points.push_back({"progress " + std::to_string(k), ""});
    return points;
}

// An update stopped and started again with the same package, on one board:
// RESTORE puts the board back as it was made, ROLLBACK_KEY is the fault
// plan a kill point's rollback fault goes to, RESUME_LINE the system log
// line of a run that resumes with the complete backup, EXPECT_UPDATED
// checks the board as a complete update leaves it.
struct ResumeMatrix {
    std::function<void()> restore;
    std::string rollbackKey;
    std::string resumeLine;
    std::function<void()> expectUpdated;

    // Stops a first run at POINT, cuts the power and boots when asked, runs
    // again: result 0 and the complete update.
    void InterruptAndResume(const KillPoint &point, bool reboot) const {
        SCOPED_TRACE(point.Name() + (reboot ? ", power cut" : ""));
        restore();
        boardtest::SetKernelState("fault.kill", point.plan);
        if (!point.rollbackFault.empty()) boardtest::SetKernelState(rollbackKey, point.rollbackFault);
        const scenario::RunResult first = scenario::RunUpdater(scenario::RunOptions().MayBeKilled());
        EXPECT_EQ(first.signal, SIGKILL) << "not stopped: result " << first.status;
        boardtest::ClearKernelState(rollbackKey);
        if (reboot) boardtest::Reboot();
        boardtest::SyslogClear();
        const scenario::RunResult second = scenario::RunUpdater();
        EXPECT_EQ(second.status, 0);
        // Once the backup was complete (it is marked right after the
        // record of its last copy, the 14th: "A" 0, 10, 100, "P" 0, 10, 20
        // and the eight copies) and until the update had finished ("R" 0,
        // then the backup goes), it is the one the second run keeps.
        const bool complete = first.progress.size() >= 14 &&
                              std::count(first.progress.begin(), first.progress.end(), scenario::Record('R', 0)) == 0;
        const std::vector<std::string> log = scenario::ErrorLog();
        EXPECT_EQ(std::find(log.begin(), log.end(), resumeLine) != log.end(), complete);
        if (!second.progress.empty()) {
            EXPECT_EQ(second.progress.back(), scenario::Record('R', 0));
        }
        expectUpdated();
    }

    // Stops a first run at POINT (and cuts the power when asked), then runs
    // a group update. A group update takes no backup and rolls nothing
    // back, so it does not run while the backup of the cut run is pending:
    // result 15, the flash as the cut left it, the backup kept and the
    // reason in the message file. Then the update started again completes.
    void GroupUpdateAfterCut(const KillPoint &point, bool reboot) const {
        SCOPED_TRACE(point.Name() + (reboot ? ", power cut" : "") + ", then a group update");
        restore();
        boardtest::SetKernelState("fault.kill", point.plan);
        const scenario::RunResult first = scenario::RunUpdater(scenario::RunOptions().MayBeKilled());
        EXPECT_EQ(first.signal, SIGKILL) << "not stopped: result " << first.status;
        if (reboot) boardtest::Reboot();
        std::vector<std::string> cut;
        for (int n = 0; n < 8; ++n) cut.push_back(boardtest::ReadFile(Device(n)));

        const scenario::RunResult group = scenario::RunUpdater(scenario::RunOptions().Args({"-g"}));
        EXPECT_EQ(group.status, 15);
        if (!group.progress.empty()) {
            EXPECT_EQ(group.progress.back(), scenario::Record('P', -15));
        }
        for (int n = 0; n < 8; ++n)
            EXPECT_TRUE(SameBytes(boardtest::ReadFile(Device(n)), cut[static_cast<size_t>(n)])) << Device(n);
        EXPECT_TRUE(boardtest::FileExists(std::string(scenario::kPackageDir) + "/b@ckup/complete"));
        EXPECT_EQ(scenario::ReadIfExists("/tmp/update.message"),
                  "extramsg=\"An interrupted update is not completed. Please start the update again to complete "
                  "it.\"\n");

        EXPECT_EQ(scenario::RunUpdater().status, 0);
        expectUpdated();
    }

    // Every STEP-th of POINTS, each once killed and once with a power cut.
    void Run(const std::vector<KillPoint> &points, size_t step) const {
        for (size_t k = 0; k < points.size(); k += step)
            for (bool reboot : {false, true}) InterruptAndResume(points[k], reboot);
    }
};

} // namespace flashtest

#endif
