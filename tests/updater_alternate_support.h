// Support for the scenarios on a board with the alternate flash: its
// partitions as the tests see them (bytes and units), put back as the board
// was made between cases, and what a partition holds after an update.
#ifndef UPDATER_ALTERNATE_SUPPORT_H
#define UPDATER_ALTERNATE_SUPPORT_H

#include "updater_flash_support.h"

#include <filesystem>
#include <string>
#include <sys/syscall.h>
#include <vector>

namespace alttest {

inline constexpr uint32_t kUnit = 16384;
inline constexpr int kDevices = 8;

inline std::string DeviceKey(int n, const char *suffix) { return "mtd" + std::to_string(n) + "." + suffix; }

// The alternate flash as a reader sees it.
struct AltFlash {
    std::vector<std::string> bytes;  // per device
    std::vector<uint32_t> units;     // the driver's table
    std::vector<uint32_t> dataLengths;
};

inline uint32_t StateNumber(const std::string &key) {
    auto value = boardtest::KernelState(key);
    EXPECT_TRUE(value) << "no " << key;
    return value ? static_cast<uint32_t>(std::stoul(*value, nullptr, 0)) : 0;
}

inline std::vector<uint32_t> Units() {
    std::vector<uint32_t> units;
    for (int n = 0; n < kDevices; ++n) units.push_back(StateNumber(DeviceKey(n, "units")));
    return units;
}

inline AltFlash Snapshot() {
    AltFlash flash;
    for (int n = 0; n < kDevices; ++n) {
        flash.bytes.push_back(boardtest::ReadFile(flashtest::Device(n)));
        flash.units.push_back(StateNumber(DeviceKey(n, "units")));
        flash.dataLengths.push_back(StateNumber(DeviceKey(n, "data_len")));
    }
    return flash;
}

// Puts FLASH back (with the system calls themselves, past the flash's
// semantics), removes the package's backup and clears the plans.
inline void Restore(const AltFlash &flash) {
    for (int n = 0; n < kDevices; ++n) {
        const size_t i = static_cast<size_t>(n);
        boardtest::SetKernelState(DeviceKey(n, "units"), std::to_string(flash.units[i]));
        boardtest::SetKernelState(DeviceKey(n, "data_len"), std::to_string(flash.dataLengths[i]));
        int fd = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, flashtest::Device(n).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_GE(fd, 0) << flashtest::Device(n);
        ASSERT_EQ(syscall(SYS_write, fd, flash.bytes[i].data(), flash.bytes[i].size()),
                  static_cast<long>(flash.bytes[i].size()));
        close(fd);
    }
    std::error_code ignored;
    std::filesystem::remove_all(std::string(scenario::kPackageDir) + "/b@ckup", ignored);
    for (const char *key : {"fault.kill", "fault.format.mtd0", "fault.partition.mtd0"})
        boardtest::ClearKernelState(key);
    for (int n = 0; n < kDevices; ++n) boardtest::ClearKernelState("fault.write.mtd" + std::to_string(n));
}

// What partition N should hold: IMAGE then erased flash, in UNITS units.
inline std::string Holding(const std::string &image, uint32_t units) {
    return image + std::string(units * kUnit - image.size(), '\xFF');
}

// Every device's bytes and the table as EXPECTED.
inline void ExpectFlash(const std::vector<std::string> &bytes, const std::vector<uint32_t> &units) {
    EXPECT_EQ(Units(), units);
    for (int n = 0; n < kDevices; ++n)
        EXPECT_TRUE(flashtest::SameBytes(boardtest::ReadFile(flashtest::Device(n)), bytes[static_cast<size_t>(n)]))
            << flashtest::Device(n);
}

} // namespace alttest

#endif
