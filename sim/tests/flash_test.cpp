// The NOR flash of the default board: what erase, writes, locks, the resize
// and the FIS entry request do to the devices' bytes, and the fault plans
// that make chosen requests fail.
#include "flash_support.h"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>

namespace {

using namespace simtest;
using boardtest::ClearKernelState;
using boardtest::KernelState;
using boardtest::SetKernelState;

constexpr uint32_t kZImageSize = 0x200000;
const std::string kErased = std::string(kZImageSize, '\xFF');

// Runs CALL in a child process (another process of the board); its result.
int InChild(const std::function<int()> &call) {
    // The result travels as the child's exit status, so only 0 to 255 survive, which is enough for
    // errno values such as EIO; a child that ends by a signal gives -1.
    pid_t child = fork();
    // _exit skips atexit handlers and stdio flushing, so output buffered in the copied test
    // process is not written a second time by the child.
    if (child == 0) _exit(call());
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns 0 on a full write, otherwise errno, which is cleared beforehand so that the value comes
// from this call.
int Pwrite(const Mtd &mtd, const std::string &data, off_t offset) {
    errno = 0;
    ssize_t n = pwrite(mtd.fd(), data.data(), data.size(), offset);
    return n == static_cast<ssize_t>(data.size()) ? 0 : errno;
}

// /dev/mtd1 (zImage) unlocked and erased for every test, locked after it.
class Flash : public testing::Test {
protected:
    // Devices start locked, and a locked device refuses erase with EIO, so the unlock must come
    // before the erase.
    void SetUp() override {
        ASSERT_EQ(mtd_.Unlock(), 0);
        ASSERT_EQ(mtd_.EraseAll(), 0);
    }
    // Plans are cleared before the lock, so a plan left by a failing test can neither make the
    // lock fail nor reach the next test; the lock restores the locked state the layout checks
    // expect.
    void TearDown() override {
        for (const char *kind : {"erase", "lock", "unlock", "write", "stuck", "full"})
            ClearKernelState(std::string("fault.") + kind + ".mtd1");
        EXPECT_EQ(mtd_.Lock(), 0);
    }

    // Opened read-write; every test writes and erases through this one descriptor.
    Mtd mtd_{1};
};

// Writing b over a without an erase leaves a AND b, so each method writes twice at the same offset
// after a fresh erase, and the bytes around the written range must stay 0xFF.
TEST_F(Flash, EraseSetsOnesAndEveryKindOfWriteOnlyClearsBits) {
    EXPECT_TRUE(SameBytes(Bytes(1), kErased));
    const std::string a = Pattern(20000, 1), b = Pattern(20000, 2);
    const off_t at = 0x1234;
    struct Method {
        const char *name;
        std::function<ssize_t(int, const std::string &)> write; // at offset `at`
        bool movesPosition;
    } methods[] = {
        {"write", [&](int fd, const std::string &d) { lseek(fd, at, SEEK_SET); return write(fd, d.data(), d.size()); },
         true},
        {"pwrite", [&](int fd, const std::string &d) { return pwrite(fd, d.data(), d.size(), at); }, false},
        {"writev",
         [&](int fd, const std::string &d) {
             lseek(fd, at, SEEK_SET);
             // Split after 7 bytes, so the write spans two iovecs of unequal size.
             struct iovec iov[2] = {{const_cast<char *>(d.data()), 7}, {const_cast<char *>(d.data()) + 7, d.size() - 7}};
             return writev(fd, iov, 2);
         },
         true},
        {"pwritev",
         [&](int fd, const std::string &d) {
             // Split at 9000 of the 20000 bytes: two large iovecs written at an explicit offset.
             struct iovec iov[2] = {{const_cast<char *>(d.data()), 9000}, {const_cast<char *>(d.data()) + 9000, d.size() - 9000}};
             return pwritev(fd, iov, 2, at);
         },
         false},
        {"pwritev2 at the position",
         [&](int fd, const std::string &d) {
             lseek(fd, at, SEEK_SET);
             struct iovec iov = {const_cast<char *>(d.data()), d.size()};
             // An offset of -1 makes pwritev2 use and advance the file position, like writev.
             return pwritev2(fd, &iov, 1, -1, 0);
         },
         true},
    };
    for (const auto &m : methods) {
        SCOPED_TRACE(m.name);
        ASSERT_EQ(mtd_.EraseAll(), 0);
        ASSERT_EQ(m.write(mtd_.fd(), a), static_cast<ssize_t>(a.size()));
        if (m.movesPosition) {
            // After 20000 (0x4E20) bytes at 0x1234, the position is 0x1234 + 0x4E20 = 0x6054.
            EXPECT_EQ(lseek(mtd_.fd(), 0, SEEK_CUR), at + static_cast<off_t>(a.size()));
        }
        ASSERT_EQ(m.write(mtd_.fd(), b), static_cast<ssize_t>(b.size()));
        const std::string bytes = Bytes(1);
        EXPECT_TRUE(SameBytes(bytes.substr(at, a.size()), And(a, b)));
        // The first byte that is not 0xFF is at `at`, so the writes touched nothing before it.
        EXPECT_EQ(bytes.find_first_not_of('\xFF'), static_cast<size_t>(at));
        // Nor anything after the written range.
        EXPECT_EQ(bytes.find_first_not_of('\xFF', at + a.size()), std::string::npos);
    }
    // A partial erase: the blocks it names, the rest untouched.
    const std::string zeros(0x30000, '\0');
    // Zeros go over blocks 0 to 2; erasing 0x10000 bytes at 0x10000 must restore only block 1,
    // while block 3 was never written and stays erased.
    ASSERT_EQ(pwrite(mtd_.fd(), zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    ASSERT_EQ(mtd_.Erase(0x10000, 0x10000), 0);
    EXPECT_TRUE(SameBytes(Bytes(1).substr(0, 0x40000), std::string(0x10000, '\0') + std::string(0x10000, '\xFF') +
                                                           std::string(0x10000, '\0') + std::string(0x10000, '\xFF')));
}

TEST_F(Flash, ProgramsThatReopenOrTruncateTheDeviceGetTheSameSemantics) {
    // Each second write of b lands on a without an erase, so the expected device is a AND b
    // followed by the erased rest.
    const std::string a = Pattern(40000, 3), b = Pattern(40000, 4);
    boardtest::WriteFile("/tmp/a", a);
    boardtest::WriteFile("/tmp/b", b);
    // dd opens its output with O_TRUNC and moves it onto descriptor 1.
    ASSERT_EQ(system("/bin/dd if=/tmp/a of=/dev/mtd1 bs=16384 2>/dev/null"), 0);
    // a + kErased.substr(a.size()) is the whole 2 MiB device with a at its start and 0xFF after
    // it.
    EXPECT_TRUE(SameBytes(Bytes(1), a + kErased.substr(a.size())));
    ASSERT_EQ(system("/bin/dd if=/tmp/b of=/dev/mtd1 bs=16384 2>/dev/null"), 0);
    EXPECT_TRUE(SameBytes(Bytes(1), And(a, b) + kErased.substr(a.size())));
    // cp tries a file copy first and falls back to writes.
    ASSERT_EQ(mtd_.EraseAll(), 0);
    ASSERT_EQ(system("cp /tmp/a /dev/mtd1"), 0);
    EXPECT_TRUE(SameBytes(Bytes(1), a + kErased.substr(a.size())));
    // So do the tests' own fixtures.
    boardtest::WriteFile("/dev/mtd1", b);
    // WriteFile programs the device the same way, so b over a again gives a AND b.
    EXPECT_TRUE(SameBytes(Bytes(1), And(a, b) + kErased.substr(a.size())));

    // Truncation never changes the device.
    int fd = open("/dev/mtd1", O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    errno = 0;
    // Opening with O_TRUNC is accepted, but an explicit truncation of any length fails with
    // EINVAL; errno is cleared first to show that each call set it.
    EXPECT_EQ(ftruncate(fd, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    errno = 0;
    EXPECT_EQ(truncate("/dev/mtd1", 100), -1);
    EXPECT_EQ(errno, EINVAL);
    // Neither the open with O_TRUNC nor the refused truncations altered the bytes.
    EXPECT_TRUE(SameBytes(Bytes(1), And(a, b) + kErased.substr(a.size())));
}

TEST_F(Flash, WritesStopAtTheEndOfThePartition) {
    const std::string data = Pattern(100, 5);
    // A write that crosses the end is cut short: of 100 bytes placed 10 before the end, only 10
    // are written.
    EXPECT_EQ(pwrite(mtd_.fd(), data.data(), data.size(), kZImageSize - 10), 10);
    errno = 0;
    // A write starting exactly at the end fails with ENOSPC instead of returning 0.
    EXPECT_EQ(pwrite(mtd_.fd(), data.data(), data.size(), kZImageSize), -1);
    EXPECT_EQ(errno, ENOSPC);
    const std::string bytes = Bytes(1);
    // The device did not grow.
    ASSERT_EQ(bytes.size(), kZImageSize);
    EXPECT_EQ(bytes.substr(kZImageSize - 10), data.substr(0, 10));
}

TEST_F(Flash, ALockedDeviceRefusesWritesAndErases) {
    const std::string data = Pattern(4096, 6);
    ASSERT_EQ(mtd_.Lock(), 0);
    EXPECT_EQ(KernelState("mtd1.locked"), "yes");
    errno = 0;
    // A locked device refuses writes with EROFS.
    EXPECT_EQ(write(mtd_.fd(), data.data(), data.size()), -1);
    EXPECT_EQ(errno, EROFS);
    ASSERT_EQ(mtd_.Unlock(), 0);
    ASSERT_EQ(Pwrite(mtd_, data, 0), 0);
    ASSERT_EQ(mtd_.Lock(), 0);
    // It refuses erases with EIO, and the data written while unlocked survives.
    EXPECT_EQ(mtd_.EraseAll(), EIO);
    EXPECT_EQ(Bytes(1).substr(0, data.size()), data);
    ASSERT_EQ(mtd_.Unlock(), 0);
    EXPECT_EQ(KernelState("mtd1.locked"), "no");
}

TEST_F(Flash, RangesOfEraseAndLockAreWholeBlocksInsideTheDevice) {
    const struct {
        const char *name;
        uint32_t start, length;
    } cases[] = {
        {"empty", 0, 0},
        {"start inside a block", 0x8000, 0x10000},
        {"length not whole blocks", 0, 0x18000},
        {"past the end", 0x1F0000, 0x20000},
        {"at the end", kZImageSize, 0x10000},
    };
    // With zeros everywhere, any erase that was wrongly accepted would show up as 0xFF in the
    // final comparison.
    ASSERT_EQ(Pwrite(mtd_, std::string(kZImageSize, '\0'), 0), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every bad range is tried with erase, lock and unlock, and all three must refuse it;
        // "past the end" ends at 0x1F0000 + 0x20000 = 0x210000, beyond the 0x200000 device.
        for (unsigned long request : {kMemErase, kMemLock, kMemUnlock})
            EXPECT_EQ(mtd_.Range(request, c.start, c.length), EINVAL) << std::hex << request;
    }
    EXPECT_EQ(Bytes(1), std::string(kZImageSize, '\0'));
    // No lock was applied by the refused requests either.
    EXPECT_EQ(KernelState("mtd1.locked"), "no");
}

TEST(FlashResize, RefusesRangesOutsideTheSpanMisalignedOrOverAnotherPartition) {
    Mtd rd(2);
    // rd.gz spans 0xFF240000 to 0xFF740000, between zImage, which ends at 0xFF240000, and
    // AllLib.tgz, which starts there; for example, size 0x510000 would end at 0xFF750000, inside
    // AllLib.tgz.
    const struct {
        const char *name;
        uint32_t address, size;
    } cases[] = {
        {"below the flash", 0xFEFF0000, 0x10000},
        {"past the top of the flash", 0xFFFF0000, 0x20000},
        {"address inside a block", 0xFF248000, 0x500000},
        {"size not whole blocks", 0xFF240000, 0x4F8000},
        {"no size", 0xFF240000, 0},
        {"over zImage", 0xFF230000, 0x500000},
        {"over AllLib.tgz", 0xFF240000, 0x510000},
        {"onto the FIS directory", 0xFFFF0000, 0x10000},
    };
    const std::string before = Bytes(2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rd.Resize(c.address, c.size), EINVAL);
        // A refusal leaves both the device size and its recorded range as they were.
        EXPECT_EQ(rd.Size(), 0x500000u);
        EXPECT_EQ(KernelState("mtd2.range"), "0xFF240000 0x500000");
    }
    // No refused request touched the bytes.
    EXPECT_EQ(Bytes(2), before);
}

TEST(FlashResize, MovesThePartitionsWindowOverOneFlash) {
    Mtd rd(2), lib(3);
    const std::string rdOld = Bytes(2), libOld = Bytes(3);
    // Its own range changes nothing, and needs no image of the whole flash.
    ASSERT_EQ(rd.Resize(0xFF240000, 0x500000), 0);
    EXPECT_FALSE(boardtest::FileExists("/.boardsim/flash"));

    // rd.gz gives its last block to AllLib.tgz, which grows downwards.
    ASSERT_EQ(rd.Resize(0xFF240000, 0x4F0000), 0);
    EXPECT_EQ(rd.Size(), 0x4F0000u);
    // Shrinking keeps the first 0x4F0000 bytes, and the freed block at 0xFF730000 keeps its
    // contents in the flash.
    EXPECT_TRUE(SameBytes(Bytes(2), rdOld.substr(0, 0x4F0000)));
    // AllLib.tgz now starts one block lower, at 0xFF740000 - 0x10000 = 0xFF730000, with size
    // 0x800000 + 0x10000; its bytes are rd.gz's old last block followed by its own.
    ASSERT_EQ(lib.Resize(0xFF730000, 0x810000), 0);
    EXPECT_EQ(lib.Size(), 0x810000u);
    EXPECT_TRUE(SameBytes(Bytes(3), rdOld.substr(0x4F0000) + libOld));
    EXPECT_EQ(KernelState("mtd3.range"), "0xFF730000 0x810000");

    // What AllLib.tgz does there stays in the flash: rd.gz finds that block
    // erased when it takes it back.
    ASSERT_EQ(lib.Unlock(), 0);
    ASSERT_EQ(lib.Erase(0, 0x10000), 0);
    ASSERT_EQ(lib.Lock(), 0);
    ASSERT_EQ(lib.Resize(0xFF740000, 0x800000), 0);
    // Back at its own range, AllLib.tgz reads exactly its old bytes.
    EXPECT_TRUE(SameBytes(Bytes(3), libOld));
    ASSERT_EQ(rd.Resize(0xFF240000, 0x500000), 0);
    // rd.gz gets the block back as AllLib.tgz left it: erased.
    EXPECT_TRUE(SameBytes(Bytes(2), rdOld.substr(0, 0x4F0000) + std::string(0x10000, '\xFF')));
    EXPECT_EQ(KernelState("mtd2.range"), "0xFF240000 0x500000");
}

TEST(FisEntry, RewritesTheEntryOfThatNameInTheDirectory) {
    Mtd fis(7), kernel(1);
    const std::string before = Bytes(7);
    // The driver rewrites the directory whatever the device's lock.
    ASSERT_EQ(KernelState("mtd7.locked"), "yes");
    ASSERT_EQ(fis.SetFisEntry("rd.gz", 0xFF250000, 0x4F0000, 0x123456), 0);
    // Entries are 256 bytes and rd.gz is the third, so its flash address is at 528, its size at
    // 536 and its data length at 544; the memory address at 532 stays as it was.
    std::string expected = before;
    expected.replace(2 * 256 + 16, 4, Be32(0xFF250000));
    expected.replace(2 * 256 + 24, 4, Be32(0x4F0000));
    expected.replace(2 * 256 + 32, 4, Be32(0x123456));
    EXPECT_TRUE(SameBytes(Bytes(7), expected));

    // Names compare as RedBoot compares them: letter case ignored.
    ASSERT_EQ(fis.SetFisEntry("RD.GZ", 0xFF240000, 0x500000, 0x4AEE2C), 0);
    EXPECT_TRUE(SameBytes(Bytes(7), before));

    EXPECT_EQ(fis.SetFisEntry("no such entry", 0, 0, 0), ENOENT);
    // An empty name matches no entry.
    EXPECT_EQ(fis.SetFisEntry("", 0, 0, 0), ENOENT);
    EXPECT_EQ(fis.SetFisEntry("sixteen chars!!!", 0, 0, 0), EINVAL) << "a name without its NUL";
    EXPECT_EQ(kernel.SetFisEntry("zImage", 0xFF040000, 0x200000, 1), EINVAL) << "not the directory's device";
    // None of the refused requests changed the directory.
    EXPECT_TRUE(SameBytes(Bytes(7), before));
}

// ---- Fault plans ---------------------------------------------------------------

TEST_F(Flash, PlannedFailuresCountDownAcrossTheBoardsProcesses) {
    const std::string data = Pattern(16, 7);
    const struct {
        const char *kind;
        std::function<int()> request; // 0 or the errno
    } cases[] = {
        {"erase", [&] { return mtd_.EraseAll(); }},
        {"unlock", [&] { return mtd_.Unlock(); }},
        {"lock",
         [&] {
             // On success the lock case unlocks again, so the device stays unlocked for the next
             // request and the later cases.
             int rc = mtd_.Lock();
             return rc == 0 ? mtd_.Unlock() : rc;
         }},
        {"write", [&] { return Pwrite(mtd_, data, 0x100); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string key = std::string("fault.") + c.kind + ".mtd1";
        // Traced: "2 3" becomes "1 2" after one successful request; the second request, made in a
        // forked child, fails with EIO and leaves "1"; the third fails and removes the key; the
        // fourth succeeds.
        SetKernelState(key, "2 3");
        EXPECT_EQ(c.request(), 0);
        EXPECT_EQ(KernelState(key), "1 2");
        EXPECT_EQ(InChild(c.request), EIO) << "the second, in another process";
        EXPECT_EQ(KernelState(key), "1");
        EXPECT_EQ(c.request(), EIO);
        EXPECT_EQ(KernelState(key), std::nullopt);
        EXPECT_EQ(c.request(), 0);
    }
    // The unlock after each successful lock left the device unlocked.
    EXPECT_EQ(KernelState("mtd1.locked"), "no");
}

TEST_F(Flash, AFailedWriteOrEraseChangesNothing) {
    const std::string data = Pattern(0x4000, 8);
    // A plan of "1" fails the very next write, and none of the 0x4000 bytes reach the flash.
    SetKernelState("fault.write.mtd1", "1");
    EXPECT_EQ(Pwrite(mtd_, data, 0), EIO);
    EXPECT_TRUE(SameBytes(Bytes(1), kErased));
    // dd meets the same plan.
    boardtest::WriteFile("/tmp/data", data);
    // The previous failure used up the plan and removed the key, so the plan is set again for dd.
    SetKernelState("fault.write.mtd1", "1");
    EXPECT_NE(system("/bin/dd if=/tmp/data of=/dev/mtd1 bs=16384 2>/dev/null"), 0);
    EXPECT_TRUE(SameBytes(Bytes(1), kErased));

    // Data is programmed first so that the failed erase has something to leave in place.
    ASSERT_EQ(Pwrite(mtd_, data, 0), 0);
    SetKernelState("fault.erase.mtd1", "1");
    EXPECT_EQ(mtd_.EraseAll(), EIO);
    EXPECT_EQ(Bytes(1).substr(0, data.size()), data);
}

TEST_F(Flash, AStuckBitReadsZeroWhateverIsErasedOrWritten) {
    const std::string ones(0x4000, '\xFF');
    // Bit 3 of byte 0x2010 reads as zero, so an erased 0xFF reads 0xF7, and writing ones cannot
    // set it.
    SetKernelState("fault.stuck.mtd1", "0x2010 3");
    ASSERT_EQ(mtd_.EraseAll(), 0);
    std::string expected = kErased;
    expected[0x2010] = '\xF7';
    EXPECT_TRUE(SameBytes(Bytes(1), expected));
    ASSERT_EQ(Pwrite(mtd_, ones, 0), 0);
    EXPECT_TRUE(SameBytes(Bytes(1), expected));
    // Clearing the plan and erasing brings the byte back to 0xFF.
    ClearKernelState("fault.stuck.mtd1");
    ASSERT_EQ(mtd_.EraseAll(), 0);
    EXPECT_TRUE(SameBytes(Bytes(1), kErased));

    // Stuck for one more write only: the next erase and write work.
    std::string image = Pattern(0x4000, 9);
    // 0x5A has bit 3 set, so while that bit is stuck the byte reads 0x5A & ~0x08 = 0x52.
    image[0x2010] = '\x5A';
    SetKernelState("fault.stuck.mtd1", "0x2010 3 1");
    ASSERT_EQ(mtd_.EraseAll(), 0);
    ASSERT_EQ(Pwrite(mtd_, image, 0), 0);
    std::string stuck = image;
    stuck[0x2010] = '\x52';
    EXPECT_TRUE(SameBytes(Bytes(1).substr(0, image.size()), stuck));
    // The plan is gone after that write, so the next erase and write give the image unchanged.
    EXPECT_EQ(KernelState("fault.stuck.mtd1"), std::nullopt);
    ASSERT_EQ(mtd_.EraseAll(), 0);
    ASSERT_EQ(Pwrite(mtd_, image, 0), 0);
    EXPECT_TRUE(SameBytes(Bytes(1).substr(0, image.size()), image));
}

TEST_F(Flash, ADeviceThatFillsUpRefusesWritesPastItsLimit) {
    const std::string data = Pattern(0x2000, 10);
    // With a limit of 0x3000, a 0x2000-byte write at 0x2000 stops at the limit after 0x1000 bytes,
    // one that starts at the limit fails with ENOSPC, and one at 0 ends at 0x2000 and succeeds.
    SetKernelState("fault.full.mtd1", "0x3000");
    EXPECT_EQ(pwrite(mtd_.fd(), data.data(), data.size(), 0x2000), 0x1000);
    errno = 0;
    EXPECT_EQ(pwrite(mtd_.fd(), data.data(), data.size(), 0x3000), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Pwrite(mtd_, data, 0), 0);
    const std::string bytes = Bytes(1);
    // The write at 0 ended at 0x2000, so the bytes of the cut-short write at 0x2000 are intact.
    EXPECT_EQ(bytes.substr(0x2000, 0x1000), data.substr(0, 0x1000));
    // Nothing past the limit was programmed.
    EXPECT_EQ(bytes.find_first_not_of('\xFF', 0x3000), std::string::npos);
    ClearKernelState("fault.full.mtd1");
    // With the plan cleared, the device takes writes past 0x3000 again.
    EXPECT_EQ(Pwrite(mtd_, data, 0x3000), 0);
}

} // namespace
