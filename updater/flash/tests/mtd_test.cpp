// The MTD device operations: the board's record layouts, reading the FIS
// directory, parameter and open failures, the flash-kind probe, and (on a
// board whose flash answers the MTD requests) erase, lock, resize and the
// FIS entry request.
#include "flash_test_support.h"

#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

using boardtest::ReadFile;
using boardtest::WriteFile;
using flashtest::Entry;
using flashtest::TakeLog;

namespace {

// Exposes a record's in-memory bytes, so the tests can check its on-flash layout byte by byte.
std::string Raw(const void *record, size_t size) { return std::string(static_cast<const char *>(record), size); }

// Builds a directory image of the entries in order. endMark appends one record of 0xFF bytes,
// which ends the directory when it is read.
std::string Directory(const std::vector<FisEntry> &entries, bool endMark = true) {
    std::string bytes;
    for (const FisEntry &entry : entries) bytes += Raw(&entry, sizeof entry);
    if (endMark) bytes += std::string(FIS_ENTRY_SIZE, '\xFF');
    return bytes;
}

// Uses board table 0 and drains the log, so each test's log checks see only its own lines.
class MtdDevice : public ::testing::Test {
protected:
    void SetUp() override {
        UPDTSelectBoardTables(0);
        TakeLog();
    }
};

TEST_F(MtdDevice, RecordsHaveTheBoardsBigEndianLayout) {
    // The bytes below show Entry writing the flash address into both the field at offset 16 and
    // the one at 20.
    FisEntry entry = Entry("zImage", 0xFFE00000, 0xD0000, 0xC5EDA);
    entry.ulEntryPoint = 0x00010203;
    entry.ulDescCksum = 0xA1B2C3D4;
    entry.ulFileCksum = 0x0A0B0C0D;
    const std::string bytes = Raw(&entry, sizeof entry);
    // A record is 256 bytes: a 16-byte name, big-endian fields from offset 16, zero bytes 36 to
    // 247, and two checksums at the end.
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(bytes.substr(0, 16), std::string("zImage\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(bytes.substr(16, 4), "\xFF\xE0\x00\x00"s);
    EXPECT_EQ(bytes.substr(20, 4), "\xFF\xE0\x00\x00"s);
    EXPECT_EQ(bytes.substr(24, 4), "\x00\x0D\x00\x00"s);
    EXPECT_EQ(bytes.substr(28, 4), "\x00\x01\x02\x03"s);
    EXPECT_EQ(bytes.substr(32, 4), "\x00\x0C\x5E\xDA"s);
    EXPECT_EQ(bytes.substr(36, 212), std::string(212, '\0'));
    EXPECT_EQ(bytes.substr(248, 4), "\xA1\xB2\xC3\xD4"s);
    EXPECT_EQ(bytes.substr(252, 4), "\x0A\x0B\x0C\x0D"s);
    // Read through the field, the value is the host's number, while the bytes above are stored
    // big-endian.
    EXPECT_EQ(entry.ulSize, 0xD0000u);

    // An entry update is 28 bytes: a 16-byte name, then address, size and data length, each 4
    // bytes big-endian.
    const FisEntryUpdate update = FisEntryUpdateMake("rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C);
    EXPECT_EQ(Raw(&update, sizeof update),
              std::string("rd.gz\0\0\0\0\0\0\0\0\0\0\0", 16) + "\xFF\xF4\x00\x00\x00\x0B\x00\x00\x00\x0A\xEE\x2C"s);

    // A range is the address and then the size, 4 big-endian bytes each.
    MtdPartitionRange range;
    range.ulFlashAddr = 0xFFC40000;
    range.ulSize = 0x140000;
    EXPECT_EQ(Raw(&range, sizeof range), "\xFF\xC4\x00\x00\x00\x14\x00\x00"s);
}

// Names are cut to 15 characters so the 16th byte is always a terminating zero. An empty name
// leaves all 16 bytes zero.
TEST_F(MtdDevice, EntryUpdateNamesKeepAtMostFifteenCharacters) {
    const struct {
        const char *name;
        std::string stored; // all 16 bytes
    } cases[] = {
        {"", std::string(16, '\0')},
        {"RedBoot Config", "RedBoot Config\0\0"s},
        {"fifteen chars!!", "fifteen chars!!\0"s},
        {"sixteen chars!!!", "sixteen chars!!\0"s},
        {"a name much longer than that", "a name much lon\0"s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FisEntryUpdate update = FisEntryUpdateMake(c.name, 1, 2, 3);
        EXPECT_EQ(Raw(update.szName, sizeof update.szName), c.stored);
    }
}

TEST_F(MtdDevice, ReadsTheDirectoryUpToTheErasedEntry) {
    const std::string path = "/tmp/fisdir";
    const std::vector<FisEntry> entries = flashtest::StandardDirectory();
    // What follows the end mark is never read.
    WriteFile(path, Directory(entries) + Raw(&entries[0], sizeof entries[0]));

    int total = -1;
    // A null buffer with length 0 only counts: 8 entries and 8 × 256 = 2048 bytes.
    EXPECT_EQ(VEXAMTDGetPartitionInfo(path.c_str(), nullptr, 0, &total), 8);
    EXPECT_EQ(total, 8 * 256);

    // A buffer of exactly that size gets every entry.
    std::vector<FisEntry> copy(8);
    total = -1;
    EXPECT_EQ(VEXAMTDGetPartitionInfo(path.c_str(), copy.data(), 8 * 256, &total), 8);
    EXPECT_EQ(total, 8 * 256);
    // Compared without end marks, since the copy holds only the entries.
    EXPECT_EQ(Directory(copy, false), Directory(entries, false));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});

    // One byte less is not enough.
    EXPECT_EQ(VEXAMTDGetPartitionInfo(path.c_str(), copy.data(), 8 * 256 - 1, &total), -1);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"VEXAMTDGetPartitionInfo(N): not enough memory"});

    // A directory whose first entry is erased is empty.
    WriteFile(path, Directory({}));
    total = -1;
    EXPECT_EQ(VEXAMTDGetPartitionInfo(path.c_str(), nullptr, 0, &total), 0);
    EXPECT_EQ(total, 0);
    total = -1;
    EXPECT_EQ(VEXAMTDGetPartitionInfo(path.c_str(), copy.data(), 256, &total), 0);
    EXPECT_EQ(total, 0);

    // A device that ends before the end mark, or in the middle of an entry.
    for (const std::string &content : {Directory(entries, false), Directory(entries, false) + std::string(100, '\xFF')}) {
        WriteFile(path, content);
        EXPECT_EQ(VEXAMTDGetPartitionInfo(path.c_str(), nullptr, 0, &total), -1);
        EXPECT_EQ(TakeLog(),
                  std::vector<std::string>{"VEXAMTDGetPartitionInfo(N): failed to read from /tmp/fisdir(errno = 0)"});
    }
}

// Each call must fail with -1 and log exactly one line. Parameter checks come before the open, and
// a missing device gives errno 2.
TEST_F(MtdDevice, ParameterAndOpenFailures) {
    FisEntry buffer[2];
    int total = 0;
    unsigned char info[64];
    const FisEntryUpdate update = FisEntryUpdateMake("zImage", 0, 0, 0);
    const char *missing = "/dev/mtd-missing";
    const struct {
        const char *name;
        std::function<int()> call;
        // Device info refuses a record under 32 bytes before opening anything. The directory read
        // refuses a 0 or negative length with a buffer, and a length without one; only null and 0
        // together is the count query. Lock and unlock both log as VEXAMTDILock.
        std::string logged;
    } cases[] = {
        {"erase, no path", [&] { return VEXAMTDErasePartition(nullptr); },
         "VEXAMTDErasePartition(N): parameter error"},
        {"erase, no device", [&] { return VEXAMTDErasePartition(missing); },
         "VEXAMTDErasePartition(N): fail to open mtd device /dev/mtd-missing, errno = 2"},
        {"device info, no path", [&] { return VEXAMTDGetDeviceInfo(nullptr, info, 32); },
         "VEXAMTDGetDeviceInfo(N): parameter error"},
        {"device info, no record", [&] { return VEXAMTDGetDeviceInfo("/dev/mtd0", nullptr, 32); },
         "VEXAMTDGetDeviceInfo(N): parameter error"},
        {"device info, 31 bytes: refused before the open", [&] { return VEXAMTDGetDeviceInfo(missing, info, 31); },
         "VEXAMTDGetDeviceInfo(N): parameter error"},
        {"device info, no device", [&] { return VEXAMTDGetDeviceInfo(missing, info, 64); },
         "VEXAMTDGetDeviceInfo(N): fail to open mtd device, errno = 2"},
        {"directory, no path", [&] { return VEXAMTDGetPartitionInfo(nullptr, nullptr, 0, &total); },
         "VEXAMTDGetPartitionInfo(N): parameter error"},
        {"directory, no total", [&] { return VEXAMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, nullptr); },
         "VEXAMTDGetPartitionInfo(N): parameter error"},
        {"directory, buffer of 0 bytes", [&] { return VEXAMTDGetPartitionInfo("/dev/mtd7", buffer, 0, &total); },
         "VEXAMTDGetPartitionInfo(N): parameter error"},
        {"directory, negative length", [&] { return VEXAMTDGetPartitionInfo("/dev/mtd7", buffer, -256, &total); },
         "VEXAMTDGetPartitionInfo(N): parameter error"},
        {"directory, length without buffer", [&] { return VEXAMTDGetPartitionInfo("/dev/mtd7", nullptr, 512, &total); },
         "VEXAMTDGetPartitionInfo(N): parameter error"},
        {"directory, no device", [&] { return VEXAMTDGetPartitionInfo(missing, buffer, 512, &total); },
         "VEXAMTDGetPartitionInfo(N): fail to open mtd device, errno = 2"},
        {"entry, no path", [&] { return VEXAMTDModifyFISEntry(nullptr, &update); },
         "VEXAMTDModifyFISEntry(N): parameter error"},
        {"entry, no record", [&] { return VEXAMTDModifyFISEntry("/dev/mtd7", nullptr); },
         "VEXAMTDModifyFISEntry(N): parameter error"},
        {"entry, no device", [&] { return VEXAMTDModifyFISEntry(missing, &update); },
         "VEXAMTDModifyFISEntry(N): fail to open mtd device /dev/mtd-missing, errno = 2"},
        {"resize, no path", [&] { return VEXAMTDModifyPartitionSize(nullptr, 0, 0); },
         "VEXAMTDModifyPartitionSize(N): parameter error"},
        {"resize, no device", [&] { return VEXAMTDModifyPartitionSize(missing, 0, 0); },
         "VEXAMTDModifyPartitionSize(N): fail to open mtd device /dev/mtd-missing, errno = 2"},
        {"lock, no path", [&] { return VEXAMTDLockPartition(nullptr); }, "VEXAMTDILock(N): parameter error"},
        {"unlock, no device", [&] { return VEXAMTDUnlockPartition(missing); },
         "VEXAMTDILock(N): fail to open mtd device /dev/mtd-missing, errno = 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(TakeLog(), std::vector<std::string>{c.logged});
    }
}

// answer sets the kernel's result for syscall 401 and word the value it returns. Only a successful
// call with word 1 or 3 gives 1; words 0 and 2, a failing call or no call all give 0.
TEST_F(MtdDevice, FlashKindProbe) {
    const struct {
        const char *answer; // syscall.401, null: a kernel without the call
        const char *word;
        int expected;
    } cases[] = {
        {nullptr, nullptr, 0}, {"errno 5", "1", 0}, {"ok", "0", 0},
        {"ok", "1", 1},        {"ok", "2", 0},      {"ok", "3", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.answer ? c.answer : "no call") + " " + (c.word ? c.word : ""));
        // Each case sets or clears both keys, so no key from the previous case carries over.
        if (c.answer) boardtest::SetKernelState("syscall.401", c.answer);
        else boardtest::ClearKernelState("syscall.401");
        if (c.word) boardtest::SetKernelState("syscall.401.word", c.word);
        else boardtest::ClearKernelState("syscall.401.word");
        EXPECT_EQ(VEXAMTDIsMSys(), c.expected);
    }
    // The probe never logs.
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// ---- On the board's flash ------------------------------------------------------

class MtdFlash : public MtdDevice {
protected:
    // The skip comes first, so on a board without the flash the tests do nothing.
    void SetUp() override {
        SKIP_WITHOUT_FLASH();
        MtdDevice::SetUp();
    }
};

TEST_F(MtdFlash, DeviceInformationAndErase) {
    unsigned char info[40];
    // Filled with 0xAB so the check below can tell bytes the call cleared from bytes it never
    // touched.
    std::memset(info, 0xAB, sizeof info);
    ASSERT_EQ(VEXAMTDGetDeviceInfo("/dev/mtd1", info, sizeof info), 0);
    struct mtd_info_user record;
    std::memcpy(&record, info, sizeof record);
    EXPECT_GT(record.size, 0u);
    EXPECT_GT(record.erasesize, 0u);
    // A partition is a whole number of erase blocks.
    EXPECT_EQ(record.size % record.erasesize, 0u);
    // The bytes past the record are cleared.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info) + 32, 8), std::string(8, '\0'));

    // Unlocked first so the erase can succeed on a locked partition.
    ASSERT_EQ(VEXAMTDUnlockPartition("/dev/mtd1"), 0);
    ASSERT_EQ(VEXAMTDErasePartition("/dev/mtd1"), 0);
    // An erased partition reads as 0xFF over its whole size.
    EXPECT_TRUE(flashtest::SameBytes(ReadFile("/dev/mtd1"), std::string(record.size, '\xFF')));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(MtdFlash, LockRefusesWritesUntilUnlocked) {
    const std::string data = flashtest::Bytes(4096, 1);
    const struct {
        const char *name;
        int lock;
        bool writable;
    } cases[] = {{"lock 1 locks", 1, false}, {"lock 0 unlocks", 0, true}, {"lock 2 unlocks", 2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts unlocked and erased, so the only difference between cases is the lock
        // applied next.
        ASSERT_EQ(VEXAMTDUnlockPartition("/dev/mtd2"), 0);
        ASSERT_EQ(VEXAMTDErasePartition("/dev/mtd2"), 0);
        ASSERT_EQ(VEXAMTDILock("/dev/mtd2", c.lock), 0);
        int fd = open("/dev/mtd2", O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()), c.writable);
        close(fd);
        // On a locked partition the first 4096 bytes stay erased.
        EXPECT_TRUE(flashtest::SameBytes(ReadFile("/dev/mtd2").substr(0, data.size()),
                                         c.writable ? data : std::string(4096, '\xFF')));
    }
    // Leaves the partition writable for other tests.
    EXPECT_EQ(VEXAMTDUnlockPartition("/dev/mtd2"), 0);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(MtdFlash, ResizeAndEntryRequestsRewriteTheDirectory) {
    int total = 0;
    // A count query first, which also returns the byte total used to size the buffer below.
    const int count = VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &total);
    ASSERT_GE(count, 8);
    std::vector<FisEntry> before(static_cast<size_t>(count));
    ASSERT_EQ(VEXAMTDGetPartitionInfo(gszDevMtdPartition, before.data(), total, &total), count);
    const int idx = UPDTFindFisEntry("rd.gz", before.data(), count);
    ASSERT_GE(idx, 0);
    const FisEntry old = before[static_cast<size_t>(idx)];
    uint32_t size = 0, erase = 0;
    ASSERT_TRUE(flashtest::DeviceInfo("/dev/mtd2", &size, &erase));
    // The partition must be larger than one erase block to be shrunk by one.
    ASSERT_GT(old.ulSize, erase);

    // Shrink rd.gz by one block at its end and record that in the directory.
    ASSERT_EQ(VEXAMTDModifyPartitionSize("/dev/mtd2", old.ulFlashAddr, old.ulSize - erase), 0);
    ASSERT_TRUE(flashtest::DeviceInfo("/dev/mtd2", &size, &erase));
    // The device itself reports the new size, not just the directory.
    EXPECT_EQ(size, old.ulSize - erase);
    // 0x1234 is a data length unlike the old one, so the check below shows the update reached the
    // directory.
    const FisEntryUpdate update = FisEntryUpdateMake("rd.gz", old.ulFlashAddr, old.ulSize - erase, 0x1234);
    ASSERT_EQ(VEXAMTDModifyFISEntry(gszDevMtdPartition, &update), 0);

    std::vector<FisEntry> after(static_cast<size_t>(count));
    ASSERT_EQ(VEXAMTDGetPartitionInfo(gszDevMtdPartition, after.data(), total, &total), count);
    const FisEntry &changed = after[static_cast<size_t>(idx)];
    EXPECT_EQ(FisEntryName(changed), "rd.gz");
    EXPECT_EQ(changed.ulFlashAddr, old.ulFlashAddr);
    EXPECT_EQ(changed.ulSize, old.ulSize - erase);
    EXPECT_EQ(changed.ulDataLength, 0x1234u);

    // Back as it was.
    ASSERT_EQ(VEXAMTDModifyPartitionSize("/dev/mtd2", old.ulFlashAddr, old.ulSize), 0);
    const FisEntryUpdate restore = FisEntryUpdateMake("rd.gz", old.ulFlashAddr, old.ulSize, old.ulDataLength);
    ASSERT_EQ(VEXAMTDModifyFISEntry(gszDevMtdPartition, &restore), 0);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});

    // The driver refuses a range past the flash, and an entry name the
    // directory does not have.
    EXPECT_EQ(VEXAMTDModifyPartitionSize("/dev/mtd2", old.ulFlashAddr, old.ulSize + 0x10000000), -1);
    const FisEntryUpdate unknown = FisEntryUpdateMake("no such entry", 0, 0, 0);
    // An unknown name is refused. Only the start of its log line is checked, since the errno is
    // not fixed.
    EXPECT_EQ(VEXAMTDModifyFISEntry(gszDevMtdPartition, &unknown), -1);
    const std::vector<std::string> logged = TakeLog();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 22");
    // rfind at position 0 returning 0 is a starts-with test.
    EXPECT_EQ(logged[1].rfind("VEXAMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd7 by ioctl, errno = ", 0), 0u)
        << logged[1];
}

} // namespace
