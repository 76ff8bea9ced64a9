// The flash requests of the tests, made the way the appliance's programs
// make them: the board's request numbers on /dev/mtdN, the driver's own
// records in the board's big-endian order.
#ifndef SIM_TESTS_FLASH_SUPPORT_H
#define SIM_TESTS_FLASH_SUPPORT_H

#include "board_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace simtest {

constexpr unsigned long kMemGetInfo = 0x40204D01UL;
constexpr unsigned long kMemErase = 0x80084D02UL;
constexpr unsigned long kMemLock = 0x80084D05UL;
constexpr unsigned long kMemUnlock = 0x80084D06UL;
constexpr unsigned long kResize = 0x80084D16UL;
constexpr unsigned long kFisEntry = 0x801C4D17UL;

inline std::string Be32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// One FIS directory entry as RedBoot keeps it: name, flash address, memory
// address (the same), size, entry point 0, data length, zeros.
inline std::string FisEntryBytes(const std::string &name, uint32_t address, uint32_t size, uint32_t dataLength) {
    std::string entry = name;
    entry.resize(16, '\0');
    entry += Be32(address) + Be32(address) + Be32(size) + Be32(0) + Be32(dataLength);
    entry.resize(256, '\0');
    return entry;
}

// /dev/mtdN opened read-write; each request returns 0 or the errno.
class Mtd {
public:
    explicit Mtd(int n, int flags = O_RDWR)
        : path_("/dev/mtd" + std::to_string(n)), fd_(open(path_.c_str(), flags | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path_ << ": " << std::strerror(errno);
    }
    ~Mtd() {
        if (fd_ >= 0) close(fd_);
    }
    Mtd(const Mtd &) = delete;
    Mtd &operator=(const Mtd &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

    int Info(mtd_info_user *info) const { return Request(kMemGetInfo, info); }
    uint32_t Size() const {
        mtd_info_user info{};
        EXPECT_EQ(Info(&info), 0) << path_;
        return info.size;
    }
    int Erase(uint32_t start, uint32_t length) const { return Range(kMemErase, start, length); }
    int EraseAll() const { return Erase(0, Size()); }
    int Lock() const { return Range(kMemLock, 0, Size()); }
    int Unlock() const { return Range(kMemUnlock, 0, Size()); }
    int Range(unsigned long request, uint32_t start, uint32_t length) const {
        erase_info_user range{start, length};
        return Request(request, &range);
    }
    int Resize(uint32_t address, uint32_t size) const {
        std::string range = Be32(address) + Be32(size);
        return Request(kResize, range.data());
    }
    int SetFisEntry(const std::string &name, uint32_t address, uint32_t size, uint32_t dataLength) const {
        std::string update = name;
        update.resize(16, '\0');
        update += Be32(address) + Be32(size) + Be32(dataLength);
        return Request(kFisEntry, update.data());
    }
    int Request(unsigned long request, void *arg) const {
        errno = 0;
        return ioctl(fd_, request, arg) == 0 ? 0 : errno;
    }

private:
    std::string path_;
    int fd_;
};

// The whole device as a reader sees it.
inline std::string Bytes(int n) { return boardtest::ReadFile("/dev/mtd" + std::to_string(n)); }

// Equal byte strings; on a difference, the first differing offset instead
// of the bytes (partitions are large).
inline ::testing::AssertionResult SameBytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "bytes differ at offset 0x" << std::hex << at << std::dec << " (sizes "
                                         << actual.size() << " and " << expected.size() << ")";
}

// Deterministic bytes with both ones and zeros in every position.
inline std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return data;
}

inline std::string And(const std::string &a, const std::string &b) {
    std::string out = a;
    for (size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = static_cast<char>(a[i] & b[i]);
    return out;
}

// One partition of a board's flash as a test expects it.
struct LayoutRow {
    int device;
    const char *name;
    uint32_t address, size, dataLength;
};

// Checks the board's partitions and FIS directory against ROWS (in device
// order; the directory lists the same rows, then EXTRA entries): device
// information, device files, the directory's bytes, old images named after
// the partition and BUILD followed by erased flash, every device locked.
inline void ExpectFlashLayout(const std::vector<LayoutRow> &rows, uint32_t eraseSize, int fisDevice,
                              const std::string &build, const std::string &extra = "") {
    std::string directory;
    for (const auto &row : rows) directory += FisEntryBytes(row.name, row.address, row.size, row.dataLength);
    directory += extra;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Mtd mtd(row.device, O_RDONLY);
        mtd_info_user info{};
        ASSERT_EQ(mtd.Info(&info), 0);
        EXPECT_EQ(info.type, MTD_NORFLASH);
        EXPECT_EQ(info.size, row.size);
        EXPECT_EQ(info.erasesize, eraseSize);
        EXPECT_EQ(info.writesize, 1u);
        EXPECT_EQ(boardtest::KernelState("mtd" + std::to_string(row.device) + ".locked"), "yes");
        const std::string bytes = Bytes(row.device);
        ASSERT_EQ(bytes.size(), row.size);
        const std::string data = row.device == fisDevice ? directory : bytes.substr(0, row.dataLength);
        // The image's last bytes may happen to be 0xFF; the title never is.
        if (row.device == fisDevice) {
            EXPECT_TRUE(SameBytes(bytes.substr(0, directory.size()), directory));
            EXPECT_EQ(row.dataLength, directory.size());
        } else {
            const std::string title = std::string(row.name) + " build " + build + "\n";
            EXPECT_EQ(bytes.substr(0, std::min<size_t>(title.size(), row.dataLength)), title.substr(0, row.dataLength));
        }
        EXPECT_EQ(bytes.find_first_not_of('\xFF', data.size()), std::string::npos) << "erased after the data";
    }
    EXPECT_FALSE(boardtest::FileExists("/dev/mtd" + std::to_string(rows.size())));
}

} // namespace simtest

#endif
