// Fixtures shared by the flash installation tests: FIS directories built in
// memory, the updater's log lines without their line numbers, the progress
// records written during a call, and whether the board's flash answers the
// MTD requests.
#ifndef FLASH_TEST_SUPPORT_H
#define FLASH_TEST_SUPPORT_H

#include "board_test.h"
#include "flash/flash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace flashtest {

// One FIS directory entry as the flash holds it.
inline FisEntry Entry(const std::string &name, uint32_t flashAddr, uint32_t size, uint32_t dataLength) {
    FisEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.szName, name.data(), std::min(name.size(), sizeof entry.szName));
    entry.ulFlashAddr = flashAddr;
    entry.ulMemAddr = flashAddr;
    entry.ulSize = size;
    entry.ulDataLength = dataLength;
    return entry;
}

// The standard board's directory in table order, 64 KiB erase blocks:
// RedBoot 4, zImage 16, rd.gz 16, AllLib.tgz 20, vendor, vexacfg,
// RedBoot Config and FIS Directory 1 block each (60 blocks in all).
constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kFlashBase = 0xFFC40000;
inline std::vector<FisEntry> StandardDirectory() {
    const struct {
        const char *name;
        uint32_t blocks, used;
    } rows[] = {{"RedBoot", 4, 0x3A448},   {"zImage", 16, 0xC5EDA}, {"rd.gz", 16, 0xAEE2C},
                {"AllLib.tgz", 20, 0x100000}, {"vendor", 1, 0x10000}, {"vexacfg", 1, 0x8000},
                {"RedBoot Config", 1, 0x1000}, {"FIS Directory", 1, 0x800}};
    std::vector<FisEntry> entries;
    uint32_t address = kFlashBase;
    for (const auto &row : rows) {
        entries.push_back(Entry(row.name, address, row.blocks * kBlock, row.used));
        address += row.blocks * kBlock;
    }
    return entries;
}

// The updater's error-priority log lines since the last call, with the line
// numbers made "N": "Func(12): " -> "Func(N): ", "updater:12(Func)" ->
// "updater:N(Func)".
inline std::vector<std::string> TakeLog() {
    static const std::regex funcLine("^(\\w+)\\(\\d+\\)");
    static const std::regex programLine("^updater:\\d+\\(");
    std::vector<std::string> lines;
    for (const auto &message : boardtest::SyslogMessages(LOG_ERR)) {
        std::string line = std::regex_replace(message, funcLine, "$1(N)");
        lines.push_back(std::regex_replace(line, programLine, "updater:N("));
    }
    boardtest::SyslogClear();
    return lines;
}

// Records every progress record written while it lives: the progress file
// becomes a named pipe whose read end this holds open.
class ProgressRecorder {
public:
    ProgressRecorder() {
        ::unlink(SZF_UPDATE_PROGRESS);
        if (::mkfifo(SZF_UPDATE_PROGRESS, 0666) != 0) {
            ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
            return;
        }
        fd_ = ::open(SZF_UPDATE_PROGRESS, O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) ADD_FAILURE() << "open progress pipe: " << std::strerror(errno);
    }
    ~ProgressRecorder() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(SZF_UPDATE_PROGRESS);
    }
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    // The records written since the last call, as "P:60" texts.
    std::vector<std::string> Take() {
        std::string raw;
        char buffer[4096];
        ssize_t n;
        while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(n));
        std::vector<std::string> records;
        static const std::regex record("([A-Z]):(-?\\d+):      ");
        for (std::sregex_iterator it(raw.begin(), raw.end(), record), end; it != end; ++it)
            records.push_back((*it)[1].str() + ":" + (*it)[2].str());
        return records;
    }

private:
    int fd_ = -1;
};

// A fresh empty directory that serves as the work directory.
inline std::string FreshWorkDir(const std::string &path = "/tmp/flashwork") {
    std::string command = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::snprintf(gUpdate.szWorkDir, sizeof gUpdate.szWorkDir, "%s", path.c_str());
    return path;
}

inline std::string Bytes(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return data;
}

// Equal byte strings; on a difference, the first differing offset and the
// sizes instead of the bytes (flash partitions are large).
inline ::testing::AssertionResult SameBytes(const std::string &actual, const std::string &expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "bytes differ at offset " << at << " (sizes " << actual.size() << " and "
                                         << expected.size() << ")";
}

// True when the board's flash answers the MTD requests (device information
// of /dev/mtd0); the tests that erase, lock and resize partitions need it.
inline bool BoardHasFlash() {
    int fd = ::open("/dev/mtd0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char info[MTD_INFO_SIZE];
    bool answers = ::ioctl(fd, MTD_REQ_MEMGETINFO, info) == 0;
    ::close(fd);
    return answers;
}

#define SKIP_WITHOUT_FLASH()                                                                           \
    do {                                                                                               \
        if (!flashtest::BoardHasFlash()) GTEST_SKIP() << "the board's flash does not answer MTD requests"; \
    } while (0)

// The device information of a partition (size and erase block size).
inline bool DeviceInfo(const char *device, uint32_t *size, uint32_t *eraseSize) {
    struct mtd_info_user info;
    if (VEXAMTDGetDeviceInfo(device, &info, sizeof info) != 0) return false;
    *size = info.size;
    *eraseSize = info.erasesize;
    return true;
}

} // namespace flashtest

#endif
