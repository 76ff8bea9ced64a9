// The /sys/block tree of a board with more md arrays and disks (see
// CMakeLists.txt for its profile), sysfs's refusal of writers of an
// attribute without a write bit, and attributes that drop what is written.
#include "board_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using boardtest::FileExists;
using boardtest::ReadFile;

TEST(SysfsTree, ArraysAndDisksFromTheProfile) {
    struct Case {
        const char *path;
        const char *content; // nullptr: the file is missing
    } cases[] = {
        // md0 gets its array files; its members stay those of the md0 options.
        {"/sys/block/md0/md/array_state", "clean\n"},
        {"/sys/block/md0/md/level", "raid1\n"},
        {"/sys/block/md0/md/dev-sda1/state", "in_sync\n"},
        {"/sys/block/md0/md/dev-sdb1/slot", "1\n"},
        {"/sys/block/md2/md/array_state", "active\n"},
        {"/sys/block/md2/md/level", "raid5\n"},
        {"/sys/block/md2/md/raid_disks", "3\n"},
        {"/sys/block/md2/md/chunk_size", "65536\n"},
        {"/sys/block/md2/md/stripe_cache_size", "256\n"},
        {"/sys/block/md2/md/dev-sdc4/state", "in_sync\n"},
        {"/sys/block/md2/md/dev-sdc4/slot", "2\n"},
        {"/sys/block/md2/queue/read_ahead_kb", "128\n"},
        {"/sys/block/md3/md/array_state", "inactive\n"},
        {"/sys/block/md3/md/level", "raid10\n"},
        {"/sys/block/md3/md/stripe_cache_size", nullptr},
        {"/sys/block/md3/md/dev-nvme0n1p2/slot", "1\n"},
        // Disks under the members, with their partitions.
        {"/sys/block/sda/queue/read_ahead_kb", "128\n"},
        {"/sys/block/sda/queue/nr_requests", "128\n"},
        {"/sys/block/sda/sda1/partition", "1\n"},
        {"/sys/block/sda/sda4/partition", "4\n"},
        {"/sys/block/sdc/queue/read_ahead_kb", "512\n"},
        {"/sys/block/sdc/queue/nr_requests", "64\n"},
        {"/sys/block/sdd/queue/nr_requests", "128\n"},
        {"/sys/block/sdd/sdd5", nullptr}, // a whole-disk member
        {"/sys/block/nvme0n1/nvme0n1p2/partition", "2\n"},
        // A disk of the --disk option alone.
        {"/sys/block/sde/queue/read_ahead_kb", "4096\n"},
        {"/sys/block/hda", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        if (!c.content) EXPECT_FALSE(FileExists(c.path));
        else EXPECT_EQ(ReadFile(c.path), c.content);
    }
}

TEST(SysfsTree, AttributesWithoutWriteBitRefuseEveryWriter) {
    const char *path = "/sys/block/sdb/queue/nr_requests";
    ASSERT_EQ(chmod(path, 0444), 0);
    for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_TRUNC}) {
        errno = 0;
        EXPECT_EQ(open(path, flags), -1) << flags;
        EXPECT_EQ(errno, EACCES);
    }
    // Relative to a directory, and through the shell's redirection.
    int dir = open("/sys/block/sdb", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    errno = 0;
    EXPECT_EQ(openat(dir, "queue/../queue/nr_requests", O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    close(dir);
    EXPECT_NE(system("echo 1 > /sys/block/sdb/queue/nr_requests 2>/dev/null"), 0);
    EXPECT_EQ(ReadFile(path), "128\n");
    // Readers are served; a write bit makes it writable again.
    int fd = open(path, O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod(path, 0644), 0);
    EXPECT_EQ(system("echo 64 > /sys/block/sdb/queue/nr_requests"), 0);
    EXPECT_EQ(ReadFile(path), "64\n");
}

TEST(SysfsTree, ASinkAttributeTakesWritesAndKeepsItsValue) {
    const char *path = "/sys/block/sdd/queue/nr_requests";
    boardtest::SetKernelState(std::string("sysfs.sink.") + path, "yes");
    EXPECT_EQ(system("echo 64 > /sys/block/sdd/queue/nr_requests"), 0);
    EXPECT_EQ(ReadFile(path), "128\n");
    boardtest::ClearKernelState(std::string("sysfs.sink.") + path);
    EXPECT_EQ(system("echo 64 > /sys/block/sdd/queue/nr_requests"), 0);
    EXPECT_EQ(ReadFile(path), "64\n");
}

TEST(SysfsTree, OtherReadOnlyFilesKeepTheirUsualRules) {
    // Root may write a read-only file outside /sys, as always.
    const std::string path = "/tmp/read-only";
    boardtest::WriteFile(path, "a");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    int fd = open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) close(fd);
    std::filesystem::remove(path);
}

} // namespace
