// A FIS directory with an entry that is not one of the board's partitions
// (here "userdata", after the eight of the standard board): the backup of
// every entry cannot take it, and the update stops before any partition is
// written.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

TEST(UpdaterFlashBackup, AnEntryOutsideThePartitionMapStopsTheUpdateBeforeWriting) {
    ResetBoard();
    const FlashSnapshot before = Snapshot(8, 7);
    std::vector<FisRecord> directory = StandardDirectory();
    directory[7].dataLength = 9 * 256;
    directory.push_back({"userdata", 0xFE000000, 0x10000, 0x100});
    ASSERT_EQ(before.directory, directory) << "not the board this test asks for";

    MakePackage(kPackageDir);
    PutImage("zImage", 0x1E0000);
    PutImage("rd.bin", 0x400000);

    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 15);
    // Every entry of the directory before "userdata" was backed up.
    std::vector<std::string> progress = ProgressToWrite(8);
    progress.back() = Record('P', -15);
    EXPECT_THAT(run.progress, ElementsAreArray(progress));
    const std::vector<std::string> log = ErrorLog();
    EXPECT_TRUE(InOrder(log, Lines("number of partitions = [9]",
                                   "[userdata]  0xFE000000  0x00010000  0x00000100", SysBackup(kPackageDir),
                                   "SzUPDTGetDeviceByName(N): unknown partition name [userdata]",
                                   "UPDTBackupOldPartition(N): fail to get device path",
                                   "main(N): fail to backup old patch info ", kSysFreeNoCall, Failed(15))));
    for (const auto &line : log) EXPECT_EQ(line.find("UPDTDoPatch"), std::string::npos) << line;
    EXPECT_THAT(UpdateLogMessages(),
                ElementsAreArray({kLogStart, std::string("Upgrade from version 2.3.GM.900 to version 2.3.GM.901"),
                                  Failed(15)}));

    ExpectFlashUnchanged(before, 7);
    // The backup taken so far stays, readable by root alone (the settings
    // partition is among the copies) whatever the umask.
    struct stat st {};
    ASSERT_EQ(lstat((std::string(kPackageDir) + "/b@ckup").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (int n = 0; n < 8; ++n) {
        const std::string copy = std::string(kPackageDir) + "/b@ckup/mtd_" + kStandard[n].name;
        EXPECT_TRUE(SameBytes(boardtest::ReadFile(copy), before.bytes[n])) << copy;
        ASSERT_EQ(lstat(copy.c_str(), &st), 0) << copy;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << copy;
    }
}

} // namespace
