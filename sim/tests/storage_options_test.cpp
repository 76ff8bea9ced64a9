// A board whose storage comes from the profile options: a RAID 5 array
// with faulty, spare and stateless members in the middle of a rebuild, a
// system disk with a small first partition and a short sfdisk line, a
// nearly full /writeable, and stand-ins of its own (see CMakeLists.txt).
#include "board_test.h"
#include "storage_support.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace {

using boardtest::FileExists;
using boardtest::ReadFile;
using simtest::Md0;
using simtest::Shell;

// The options profile's array is RAID 5 over three disks; info.size counts kibibytes, so 976562 is
// 1000000000 bytes divided by 1024 with the half dropped, while the 64-bit size request returns
// the bytes themselves.
TEST(StorageOptions, Md0AnswersFromTheProfile) {
    Md0 md;
    mdu_array_info_t info{};
    ASSERT_EQ(md.ArrayInfo(&info), 0) << std::strerror(errno);
    EXPECT_EQ(info.level, 5);
    EXPECT_EQ(info.raid_disks, 3);
    EXPECT_EQ(info.size, 976562);
    uint64_t size = 0;
    ASSERT_EQ(md.Size(&size), 0);
    EXPECT_EQ(size, 1000000000u);
    // The three sync-status words come back exactly as the profile gives them.
    std::array<uint32_t, 3> sync{};
    ASSERT_EQ(md.Sync(&sync), 0);
    EXPECT_EQ(sync, (std::array<uint32_t, 3>{1, 20, 100}));
}

// Members are checked one file at a time: dev-sdd3 has neither a state nor a slot file, and
// dev-sde3 has no slot file, yet both still show up in the directory listing below.
TEST(StorageOptions, MemberFilesAsGiven) {
    struct Case {
        const char *path;
        const char *content; // nullptr: the file is missing
    } cases[] = {
        {"/sys/block/md0/md/dev-sda3/state", "in_sync\n"},
        {"/sys/block/md0/md/dev-sda3/slot", "0\n"},
        {"/sys/block/md0/md/dev-sdb3/state", "faulty,in_sync\n"},
        {"/sys/block/md0/md/dev-sdb3/slot", "1\n"},
        {"/sys/block/md0/md/dev-sdc3/state", "spare\n"},
        {"/sys/block/md0/md/dev-sdc3/slot", "none\n"},
        {"/sys/block/md0/md/dev-sdd3/state", nullptr},
        {"/sys/block/md0/md/dev-sdd3/slot", nullptr},
        {"/sys/block/md0/md/dev-sde3/slot", nullptr},
    };
    for (const auto &c : cases) {
        if (c.content) EXPECT_EQ(ReadFile(c.path), c.content) << c.path;
        else EXPECT_FALSE(FileExists(c.path)) << c.path;
    }
    EXPECT_EQ(Shell("ls /sys/block/md0/md").out, "dev-sda3\ndev-sdb3\ndev-sdc3\ndev-sdd3\ndev-sde3\n");
}

// The hda1 line follows the column rule end minus start plus one, e.g. 273104 - 63 + 1 = 273042
// sectors; the hda3 line is a raw line returned as given, with no padding or type columns, and -N4
// prints nothing yet exits 0 on this board.
TEST(StorageOptions, SfdiskTakesPartitionsAndRawLines) {
    struct Case {
        const char *command;
        const char *out;
    } cases[] = {
        {"/sbin/sfdisk -l -uS -N1 /dev/hda", "/dev/hda1        63    273104    273042  83  Linux\n"},
        {"/sbin/sfdisk -l -uS -N2 /dev/hda", "/dev/hda2    530145   1333331    803187  82  Linux swap\n"},
        {"/sbin/sfdisk -l -uS -N3 /dev/hda", "/dev/hda3 1333331 976768064 975434734\n"},
        {"/sbin/sfdisk -l -uS -N4 /dev/hda", ""},
        {"/sbin/sfdisk -l -uS -N1 /dev/sda", "/dev/sda1      2048   2099199   2097152  fd  Linux raid autodetect\n"},
    };
    for (const auto &c : cases) {
        auto result = Shell(c.command);
        EXPECT_EQ(result.out, c.out) << c.command;
        EXPECT_EQ(result.status, 0) << c.command;
    }
}

TEST(StorageOptions, StandInsInBoardAndHostDirectoriesExitAsChosen) {
    boardtest::ClearRecordedCommands();
    struct Case {
        const char *command;
        int status;
    } cases[] = {
        {"/usr/vexa/etc/rc.d/S20pgsql.sh start", 1},
        {"/bin/mount /dev/md0 /tmpRoot", 0},
        {"/usr/bin/vexastub -x 'a b'", 4},
    };
    for (const auto &c : cases) {
        auto result = Shell(c.command);
        EXPECT_EQ(result.out, "") << c.command;
        EXPECT_EQ(result.status, c.status) << c.command;
    }
    EXPECT_EQ(boardtest::RecordedCommands(),
              (std::vector<std::vector<std::string>>{{"/usr/vexa/etc/rc.d/S20pgsql.sh", "start"},
                                                     {"/bin/mount", "/dev/md0", "/tmpRoot"},
                                                     {"/usr/bin/vexastub", "-x", "a b"}}));
    // The stand-in in a host directory hides nothing else of it.
    EXPECT_EQ(Shell("/bin/echo still there").out, "still there\n");
    // Stand-ins in board directories are the board's files.
    EXPECT_EQ(ReadFile("/usr/vexa/etc/rc.d/S20pgsql.sh"), "#!/.boardsim/standin /usr/vexa/etc/rc.d/S20pgsql.sh\n");
}

// A stand-in keeps the files named for it as they are at each call.
TEST(StorageOptions, StandInSnapshotsFilesAtEachCall) {
    boardtest::ClearRecordedCommands();
    boardtest::SetKernelState("standin.snapshot./bin/mount", "/etc/snap.conf /etc/never");
    boardtest::WriteFile("/etc/snap.conf", "first\n");
    Shell("/bin/mount one");
    boardtest::WriteFile("/etc/snap.conf", "second\n");
    Shell("/usr/vexa/etc/rc.d/S20pgsql.sh start"); // keeps nothing
    Shell("/bin/mount two");
    unlink("/etc/snap.conf");
    Shell("/bin/mount three");
    boardtest::ClearKernelState("standin.snapshot./bin/mount");
    ASSERT_EQ(boardtest::RecordedCommands().size(), 4u);
    EXPECT_EQ(boardtest::StandInSnapshot(0, "/etc/snap.conf"), "first\n");
    EXPECT_EQ(boardtest::StandInSnapshot(1, "/etc/snap.conf"), std::nullopt);
    EXPECT_EQ(boardtest::StandInSnapshot(2, "/etc/snap.conf"), "second\n");
    EXPECT_EQ(boardtest::StandInSnapshot(3, "/etc/snap.conf"), std::nullopt);
    EXPECT_EQ(boardtest::StandInSnapshot(0, "/etc/never"), std::nullopt);
}

// 1u << 20 is 1 MiB, the free space the options profile gives /writeable.
TEST(StorageOptions, WriteableIsNearlyFull) {
    struct statvfs fs {};
    ASSERT_EQ(statvfs("/writeable", &fs), 0);
    EXPECT_EQ(fs.f_bavail * fs.f_frsize, 1u << 20);
}

} // namespace
