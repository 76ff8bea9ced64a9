// A board made with every profile option changed (see CMakeLists.txt).
#include "board_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

using boardtest::ReadFile;

// The factory files must carry the custom profile's version, model key, hardware string and
// serial; /etc/vexainfo.conf starts as a copy of the defaults file, and this profile leaves out
// /initrd.
TEST(CustomBoard, FilesFollowTheProfile) {
    EXPECT_EQ(ReadFile("/etc.defaults/VERSION"),
              "majorversion=\"3\"\nminorversion=\"1\"\nbuildphase=\"beta\"\nbuildnumber=\"1234\"\n");
    EXPECT_EQ(ReadFile("/etc.defaults/vexainfo.conf"), "unique=\"tarvo_ixp420_1hd\"\nsupportraid=\"no\"\n");
    EXPECT_EQ(ReadFile("/etc/vexainfo.conf"), ReadFile("/etc.defaults/vexainfo.conf"));
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vexa_hw_version"), "VX-K310-j\n");
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vexa_serial"), "B5K1M00042\n");
    EXPECT_FALSE(boardtest::FileExists("/initrd"));
}

TEST(CustomBoard, FakeKernelAnswersFromTheProfile) {
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    // The uptime of 301 seconds, the success of syscall 405 and the errno 5 from syscall 401 all
    // come from this profile's settings.
    EXPECT_EQ(info.uptime, 301);
    EXPECT_EQ(syscall(405, 1L), 0);
    uint32_t word = 0;
    errno = 0;
    EXPECT_EQ(syscall(401, &word), -1);
    EXPECT_EQ(errno, 5);
}

TEST(CustomBoard, SmallTmpfsFillsUp) {
    struct statvfs fs {};
    ASSERT_EQ(statvfs("/mnt/small", &fs), 0);
    // /mnt/small holds 65536 bytes, so the loop's 32 writes of 4096 bytes (131072 in all) must hit
    // ENOSPC before they finish, with at most 65536 bytes stored.
    EXPECT_EQ(fs.f_blocks * fs.f_frsize, 65536u);
    int fd = open("/mnt/small/big", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string chunk(4096, 'x');
    ssize_t written = 0;
    int error = 0;
    for (int i = 0; i < 32; ++i) {
        ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n < 0) {
            error = errno;
            break;
        }
        written += n;
    }
    close(fd);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_LE(written, 65536);
}

TEST(CustomBoard, ReadOnlyDirectoryRefusesWritesEvenToRoot) {
    // /etc.defaults is read-only even for root: creating a file fails with EROFS, and removing one
    // fails too.
    int fd = open("/etc.defaults/new.conf", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(unlink("/etc.defaults/VERSION"), 0);
    // The rest of the board stays writable.
    boardtest::WriteFile("/etc/new.conf", "ok");
    EXPECT_EQ(ReadFile("/etc/new.conf"), "ok");
}

} // namespace
