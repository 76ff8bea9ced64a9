// Writing images into flash: the chunked copy and read-back verification
// with their progress records, the backup of every partition, the plan's
// write with its attempts, the rollback and the FIS directory repair.
// Tests that erase, resize or rewrite FIS entries run on a board whose flash
// answers the MTD requests.
#include "flash_test_support.h"

#include <functional>
#include <string>
#include <vector>

using boardtest::FileExists;
using boardtest::ReadFile;
using boardtest::WriteFile;
using flashtest::Bytes;
using flashtest::Entry;
using flashtest::TakeLog;

namespace {

using Lines = std::vector<std::string>;

// Fixture for tests that need no flash. Each test gets a fresh work directory and zeroed transfer
// counters. The backups land under whichever directory FreshWorkDir last returned, as the backup
// tests show.
class PartitionWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from board table set 0. Tests that edit gPatchInfo or gPatchTouched do
        // so after this call. TakeLog drains earlier lines, so each comparison sees only what the
        // test itself caused.
        UPDTSelectBoardTables(0);
        work_ = flashtest::FreshWorkDir();
        gTransferTotal = 0;
        gTransferDone = 0;
        TakeLog();
    }

    // Builds a path inside the current work directory. When WorkDirectoryIsNeverShellCode replaces
    // work_, later calls follow the new directory.
    std::string Path(const std::string &name) const { return work_ + "/" + name; }

    std::string work_;
};

// ---- Copy and verify ----------------------------------------------------------------

TEST_F(PartitionWrite, CopiesAndVerifiesInChunksWithProgress) {
    // The 40000-byte image is not a multiple of either chunk size, so each pass ends with a short
    // chunk.
    const std::string image = Bytes(40000, 1);
    WriteFile(Path("image"), image);
    // A device is written in place: what lies past the image stays.
    WriteFile(Path("device"), std::string(50000, 'z'));

    flashtest::ProgressRecorder progress;
    // The copy and the verify together move 80000 bytes. With this total, the verify's last chunk
    // lands exactly on 100.
    gTransferTotal = 2 * 40000;
    // The three records below are 16384, 32768 and 40000 bytes done. For example, 32768 x 40 /
    // 80000 = 16.38, which truncates to 16, giving P:76.
    ASSERT_EQ(UPDTCopyFile(Path("image").c_str(), Path("device").c_str(), 40000, UPDT_COPY_CHUNK), 0);
    EXPECT_EQ(ReadFile(Path("device")), image + std::string(10000, 'z'));
    // 60 + done x 40 / total after each 16384-byte chunk.
    EXPECT_EQ(progress.Take(), (Lines{"P:68", "P:76", "P:80"}));

    // The verify continues from the 40000 the copy counted, with five chunks of at most 8192
    // bytes. After the first chunk, 48192 x 40 / 80000 = 24.09, giving P:84. The last brings 80000
    // x 40 / 80000 = 40, giving P:100.
    ASSERT_EQ(UPDTVerifyFile(Path("image").c_str(), Path("device").c_str(), 40000, UPDT_VERIFY_CHUNK), 0);
    EXPECT_EQ(progress.Take(), (Lines{"P:84", "P:88", "P:92", "P:96", "P:100"}));
    // The copy and the verify each add the bytes they moved to the shared counter, 40000 apiece.
    EXPECT_EQ(gTransferDone, 80000u);
    EXPECT_EQ(TakeLog(), Lines{});

    // A chunk that leaves the percentage where it is does not rewrite the
    // record; each call writes its first one.
    gTransferTotal = 2 * 40000 * 100;
    // With a total of 8000000, even the second call's 80000 bytes give 80000 x 40 / 8000000 = 0.4.
    // That keeps every chunk at 60, so each call writes only its opening record.
    gTransferDone = 0;
    // The second identical call shows that the first record of a call is written even when it
    // repeats the previous call's value.
    ASSERT_EQ(UPDTCopyFile(Path("image").c_str(), Path("device").c_str(), 40000, 4000), 0);
    ASSERT_EQ(UPDTCopyFile(Path("image").c_str(), Path("device").c_str(), 40000, 4000), 0);
    EXPECT_EQ(progress.Take(), (Lines{"P:60", "P:60"}));

    // Nothing to transfer in this pass: the progress stays at 60.
    gTransferTotal = 0;
    // The single 30000-byte chunk and the 10000-byte rest both leave the record at 60.
    ASSERT_EQ(UPDTCopyFile(Path("image").c_str(), Path("device").c_str(), 40000, 30000), 0);
    EXPECT_EQ(progress.Take(), (Lines{"P:60"}));
    // A file that grew since the plan never takes it past 100.
    gTransferTotal = 1000;
    // gTransferDone is already far past 1000 here, so the formula alone would go above 100. Both
    // 30000-byte chunks are held at 100, and the second does not rewrite it.
    ASSERT_EQ(UPDTVerifyFile(Path("image").c_str(), Path("device").c_str(), 40000, 30000), 0);
    EXPECT_EQ(progress.Take(), (Lines{"P:100"}));
}

TEST_F(PartitionWrite, ImageOfAnotherSizeIsCopiedWholeWithANote) {
    const std::string image = Bytes(20000, 2);
    WriteFile(Path("image"), image);
    WriteFile(Path("device"), std::string(30000, '\xFF'));
    // One wanted size is larger than the 20000-byte image and one is smaller. In both cases the
    // whole image is copied and verified, with a note that still returns 0. The device keeps its
    // remaining 0xFF bytes, and only the first 20000 are checked.
    for (uint64_t size : {30000u, 100u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(UPDTCopyFile(Path("image").c_str(), Path("device").c_str(), size, 16384), 0);
        EXPECT_EQ(ReadFile(Path("device")).substr(0, 20000), image);
        EXPECT_EQ(UPDTVerifyFile(Path("image").c_str(), Path("device").c_str(), size, 8192), 0);
        // The note names the image's real size and the size that was asked for, with errno still
        // 0.
        const std::string note = " only 20000 bytes, " + std::to_string(size) + " bytes needed: (0) Success.";
        EXPECT_EQ(TakeLog(), (Lines{"updater:N(UPDTCopyFile) read file [" + Path("image") + "]" + note,
                                    "updater:N(UPDTVerifyFile) read file [" + Path("image") + "]" + note}));
    }
}

TEST_F(PartitionWrite, CopyAndVerifyFailures) {
    WriteFile(Path("image"), Bytes(3 * 8192, 3));
    std::string differs = Bytes(3 * 8192, 3);
    // Flips one bit at byte 0x2011, inside the second 8192-byte chunk (0x2000 to 0x3FFF). The
    // expected log reports the offset 0x2000, where that chunk starts, not the byte that differs.
    differs[0x2000 + 17] ^= 0x01;
    WriteFile(Path("differs"), differs);
    // Two whole chunks plus 5 bytes, so the verify's third read of the device comes back short. A
    // short read is an error even though errno stays 0.
    WriteFile(Path("short"), Bytes(3 * 8192, 3).substr(0, 2 * 8192 + 5));
    const std::string image = Path("image"), missing = Path("missing");
    // Shared tail of the open failures, carrying errno 2.
    const std::string noFile = "error: (2) No such file or directory.";
    const struct {
        const char *name;
        std::function<int()> call;
        Lines logged;
    } cases[] = {
        {"copy, no source", [&] { return UPDTCopyFile(nullptr, image.c_str(), 1, 1); }, {}},
        {"copy, no target", [&] { return UPDTCopyFile(image.c_str(), nullptr, 1, 1); }, {}},
        {"copy, size 0", [&] { return UPDTCopyFile(image.c_str(), Path("differs").c_str(), 0, 1); }, {}},
        {"copy, chunk 0", [&] { return UPDTCopyFile(image.c_str(), Path("differs").c_str(), 1, 0); }, {}},
        {"copy, negative chunk", [&] { return UPDTCopyFile(image.c_str(), Path("differs").c_str(), 1, -5); }, {}},
        {"verify, no file", [&] { return UPDTVerifyFile(nullptr, image.c_str(), 1, 1); }, {}},
        {"verify, no device", [&] { return UPDTVerifyFile(image.c_str(), nullptr, 1, 1); }, {}},
        {"verify, size 0", [&] { return UPDTVerifyFile(image.c_str(), image.c_str(), 0, 1); }, {}},
        {"verify, chunk 0", [&] { return UPDTVerifyFile(image.c_str(), image.c_str(), 1, 0); }, {}},
        {"copy, source missing", [&] { return UPDTCopyFile(missing.c_str(), image.c_str(), 1, 16384); },
         {"updater:N(UPDTCopyFile) open [" + missing + "] " + noFile}},
        // A device is never created.
        {"copy, target missing", [&] { return UPDTCopyFile(image.c_str(), missing.c_str(), 1, 16384); },
         {"updater:N(UPDTCopyFile) open [" + missing + "] " + noFile}},
        {"verify, file missing", [&] { return UPDTVerifyFile(missing.c_str(), image.c_str(), 1, 8192); },
         {"updater:N(UPDTVerifyFile) open [" + missing + "] " + noFile}},
        {"verify, device missing", [&] { return UPDTVerifyFile(image.c_str(), missing.c_str(), 1, 8192); },
         {"updater:N(UPDTVerifyFile) open [" + missing + "] " + noFile}},
        {"verify, a difference in the second chunk",
         [&] { return UPDTVerifyFile(image.c_str(), Path("differs").c_str(), 3 * 8192, 8192); },
         {"updater:N(UPDTVerifyFile) compare file [" + image + "] vs [" + Path("differs") +
          "] error at offset 0x2000"}},
        {"verify, a device shorter than the image",
         [&] { return UPDTVerifyFile(image.c_str(), Path("short").c_str(), 3 * 8192, 8192); },
         {"updater:N(UPDTVerifyFile) read file [" + Path("short") + "] error: (0) Success."}},
        {"verify, a directory as the image",
         [&] { return UPDTVerifyFile(work_.c_str(), image.c_str(), 1, 8192); },
         {"updater:N(UPDTVerifyFile) read file [" + work_ + "] error: (21) Is a directory."}},
    };
    // Every case must return -1. The argument checks (null path, zero size, zero or negative
    // chunk) log nothing, while failures on files log one line naming the path.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(TakeLog(), c.logged);
    }
    // The copy reported nothing it did not do.
    EXPECT_EQ(ReadFile(image), Bytes(3 * 8192, 3));
}

TEST_F(PartitionWrite, DescriptorZeroIsAFile) {
    const std::string image = Bytes(10000, 4);
    WriteFile(Path("image"), image);
    WriteFile(Path("device"), std::string(10000, '\xFF'));
    // With standard input closed the image is opened as descriptor 0.
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    const int copied = UPDTCopyFile(Path("image").c_str(), Path("device").c_str(), 10000, 4096);
    const int verified = UPDTVerifyFile(Path("image").c_str(), Path("device").c_str(), 10000, 4096);
    // Standard input is restored before any expectation, so a failing check cannot leave it closed
    // for later tests. The results are kept in locals for the same reason.
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(verified, 0);
    EXPECT_EQ(ReadFile(Path("device")), image);
    EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(PartitionWrite, FullDeviceFailsTheCopy) {
    // /tmp/small is a tmpfs of 64 KiB (partition_write_test.board).
    WriteFile("/tmp/small/device", "");
    // 200000 bytes cannot fit in a 64 KiB filesystem, so a write fails with errno 28 and the copy
    // returns -1.
    WriteFile(Path("image"), Bytes(200000, 5));
    EXPECT_EQ(UPDTCopyFile(Path("image").c_str(), "/tmp/small/device", 200000, 16384), -1);
    EXPECT_EQ(TakeLog(), Lines{"updater:N(UPDTCopyFile) write file [/tmp/small/device] error: (28) No space left "
                               "on device."});
}

// ---- Backup ------------------------------------------------------------------------------

TEST_F(PartitionWrite, BacksUpEveryDirectoryEntry) {
    // Whatever the devices hold now is what the backup must hold.
    std::vector<std::string> before;
    // Reads all eight devices before the backup, to compare each backup file against them
    // afterwards.
    for (int i = 0; i < 8; ++i) before.push_back(ReadFile("/dev/mtd" + std::to_string(i)));
    ASSERT_EQ(mkdir(Path("b@ckup").c_str(), 0755), 0);
    WriteFile(Path("b@ckup/stale"), "old");
    const std::vector<FisEntry> entries = flashtest::StandardDirectory();

    flashtest::ProgressRecorder progress;
    // One progress record per entry, 30 + 5 x index, so the eighth is 65.
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0);
    EXPECT_EQ(progress.Take(), (Lines{"P:30", "P:35", "P:40", "P:45", "P:50", "P:55", "P:60", "P:65"}));
    EXPECT_FALSE(FileExists(Path("b@ckup/stale")));
    // The backup directory is removed and recreated through a shell command. This is why the stale
    // file disappears before the eight dd copies.
    Lines expected = {"szCmd=[/bin/rm -rf " + work_ + "/b@ckup; /bin/mkdir -p " + work_ + "/b@ckup]"};
    for (int i = 0; i < 8; ++i) {
        const std::string name(FisEntryName(entries[static_cast<size_t>(i)]));
        EXPECT_TRUE(flashtest::SameBytes(ReadFile(Path("b@ckup/mtd_" + name)), before[static_cast<size_t>(i)])) << name;
        expected.push_back("UPDTBackupOldPartition(N): command=[/bin/dd if=\"/dev/mtd" + std::to_string(i) +
                           "\" of=\"" + work_ + "/b@ckup/mtd_" + name + "\" bs=16384]");
    }
    EXPECT_EQ(TakeLog(), expected);
}

TEST_F(PartitionWrite, BackupFailsOnANameOutsideThePartitionMap) {
    std::vector<FisEntry> entries = flashtest::StandardDirectory();
    // Inserts a name at index 2 that SzUPDTGetDeviceByName cannot map. The entries after it shift
    // by one, so nine are passed.
    entries.insert(entries.begin() + 2, Entry("Extra", 0, 0x10000, 0));
    flashtest::ProgressRecorder progress;
    // Entries 0 and 1 are backed up and recorded (P:30, P:35). The unknown name then stops the run
    // with no record and no further backups, so rd.gz, now at index 3, is never copied.
    EXPECT_EQ(UPDTBackupOldPartition(entries.data(), 9), -1);
    EXPECT_EQ(progress.Take(), (Lines{"P:30", "P:35"}));
    EXPECT_TRUE(FileExists(Path("b@ckup/mtd_zImage")));
    EXPECT_FALSE(FileExists(Path("b@ckup/mtd_rd.gz")));
    const Lines log = TakeLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"SzUPDTGetDeviceByName(N): unknown partition name [Extra]",
                                                      "UPDTBackupOldPartition(N): fail to get device path"}));

    // A null list or a count of zero is refused before any command runs, with one parameter-error
    // line each.
    EXPECT_EQ(UPDTBackupOldPartition(nullptr, 8), -1);
    EXPECT_EQ(UPDTBackupOldPartition(entries.data(), 0), -1);
    EXPECT_EQ(TakeLog(), (Lines{"UPDTBackupOldPartition(N): parameter error ",
                                "UPDTBackupOldPartition(N): parameter error "}));
}

TEST_F(PartitionWrite, WorkDirectoryIsNeverShellCode) {
    // The directory name holds a double quote, a $( ) command substitution, backticks and a
    // trailing backslash. The test passes only if no embedded command ran and all eight backups
    // were still written inside this directory.
    work_ = flashtest::FreshWorkDir("/tmp/w \"$(touch /tmp/pwned)`touch /tmp/pwned2`\\");
    const std::vector<FisEntry> entries = flashtest::StandardDirectory();
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0);
    EXPECT_FALSE(FileExists("/tmp/pwned"));
    EXPECT_FALSE(FileExists("/tmp/pwned2"));
    for (const FisEntry &entry : entries)
        EXPECT_TRUE(FileExists(Path("b@ckup/mtd_" + std::string(FisEntryName(entry)))));
    TakeLog();
}

// ---- The plan's write and the rollback, without touching the flash -------------------------

TEST_F(PartitionWrite, NothingToWriteOrRestore) {
    const std::vector<FisEntry> entries = flashtest::StandardDirectory();
    // With no row marked for update, both the patch and the rollback log one skip line per plan
    // row and return 0.
    ASSERT_EQ(UPDTDoPatch(entries.data(), 8), 0);
    ASSERT_EQ(UPDTRollBack(entries.data(), 8), 0);
    Lines expected;
    for (const char *verb : {"UPDTDoPatch: skip updating [", "UPDTRollBack: skip recoverying ["})
        for (int i = 0; i < 8; ++i) expected.push_back(verb + std::string(gPatchInfo[i].part) + "]");
    EXPECT_EQ(TakeLog(), expected);

    EXPECT_EQ(UPDTDoPatch(nullptr, 8), -1);
    EXPECT_EQ(UPDTDoPatch(entries.data(), 0), -1);
    EXPECT_EQ(UPDTRollBack(nullptr, 8), -1);
    // The rollback refuses a negative count just as the patch refuses zero.
    EXPECT_EQ(UPDTRollBack(entries.data(), -1), -1);
    EXPECT_EQ(TakeLog(), (Lines{"UPDTDoPatch(N): parameter error ", "UPDTDoPatch(N): parameter error ",
                                "UPDTRollBack(N): parameter error ", "UPDTRollBack(N): parameter error "}));
}

TEST_F(PartitionWrite, PlanThatCannotBeResizedWritesNothing) {
    const std::vector<FisEntry> entries = flashtest::StandardDirectory();
    // A balance of -1 means the row is one block short. No other row gives a block, so the resize
    // fails and UPDTDoPatch returns -1 before writing.
    gPatchInfo[1].balance = -1; // zImage misses a block, nobody has one to spare
    gPatchInfo[1].fneedupdate = true;
    EXPECT_EQ(UPDTDoPatch(entries.data(), 8), -1);
    EXPECT_EQ(TakeLog(), (Lines{"UPDTDoPatch(N): NEED RESIZE THE PARTITION",
                                "ErrUPDTAdjustPartitionSize(N): negative balance", "UPDTDoPatch(N): fail to resize"}));
}

TEST_F(PartitionWrite, RollbackNeedsTheOldEntryOfEveryWrittenRow) {
    std::vector<FisEntry> entries = flashtest::StandardDirectory();
    entries.erase(entries.begin() + 1); // no zImage in the old directory
    gPatchInfo[1].fneedupdate = true;
    // The rollback restores only rows marked as written. For such a row it must find the old entry
    // by name, and without it the rollback returns -1 after logging the index lookup failure.
    gPatchTouched[1] = true; // written by this run
    EXPECT_EQ(UPDTRollBack(entries.data(), 7), -1);
    EXPECT_EQ(TakeLog(), (Lines{"GetIdxByName(N): unknown partition name [zImage]",
                                "UPDTRollBack(N): get idx of partition 1 [zImage] fail"}));
}

TEST_F(PartitionWrite, RepairLocksTheDirectoryAgainAfterAFailure) {
    // Points the partition device at a path that does not exist, so every open in the repair fails
    // with errno 2.
    std::snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", "/dev/mtd-none");
    // Even after the unlock fails, the repair tries to lock again before returning -1. This is why
    // the third log line repeats the first.
    EXPECT_EQ(RecoverFISDirTable_K310Plus_V284(), -1);
    EXPECT_EQ(TakeLog(), (Lines{"VEXAMTDILock(N): fail to open mtd device /dev/mtd-none, errno = 2",
                                "updater:N(RecoverFISDirTable_K310Plus_V284) VEXAMTDUnlockPartition(/dev/mtd-none) "
                                "fail",
                                "VEXAMTDILock(N): fail to open mtd device /dev/mtd-none, errno = 2"}));
}

// ---- On the board's flash ---------------------------------------------------------------------

class FlashWrite : public PartitionWrite {
protected:
    // The skip check comes before the base SetUp, so a board without flash gets no work directory.
    void SetUp() override {
        SKIP_WITHOUT_FLASH();
        PartitionWrite::SetUp();
        ASSERT_TRUE(ReadDirectory(&old_));
    }

    // Reads the live directory in two calls. The first, with no buffer, returns the entry count
    // and sets total. The second fills the entries and must report the same count.
    static bool ReadDirectory(std::vector<FisEntry> *entries) {
        int total = 0;
        const int count = VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &total);
        if (count < 1) return false;
        entries->assign(static_cast<size_t>(count), FisEntry{});
        return VEXAMTDGetPartitionInfo(gszDevMtdPartition, entries->data(), total, &total) == count;
    }

    // Looks up an entry of the directory read in SetUp by name. It is used for sizes and backup
    // names once the live directory has changed.
    const FisEntry &Old(const char *name) const {
        return old_[static_cast<size_t>(UPDTFindFisEntry(name, old_.data(), static_cast<int>(old_.size())))];
    }

    int Count() const { return static_cast<int>(old_.size()); }

    std::vector<FisEntry> old_;
};

TEST_F(FlashWrite, WritesThePlannedImagesAndRollsThemBack) {
    uint32_t size = 0, erase = 0;
    ASSERT_TRUE(flashtest::DeviceInfo("/dev/mtd1", &size, &erase));
    // One byte into the partition's last erase block. For example, a 0xD0000 partition with
    // 0x10000 blocks gets an image of 0xC0001 bytes, so that last block is partly used.
    const std::string kernel = Bytes(Old("zImage").ulSize - erase + 1, 6); // fits, last block partly used
    const std::string ramdisk = Bytes(Old("rd.gz").ulSize / 2, 7);
    WriteFile(Path("zImage"), kernel);
    WriteFile(Path("rd.bin"), ramdisk);

    ASSERT_EQ(UPDTInitPatchInfo(old_.data(), Count()), 0);
    ASSERT_EQ(UPDTBackupOldPartition(old_.data(), Count()), 0);
    flashtest::ProgressRecorder progress;
    TakeLog();
    ASSERT_EQ(UPDTDoPatch(old_.data(), Count()), 0);
    const Lines records = progress.Take();
    ASSERT_FALSE(records.empty());
    // The write pass starts its records at 60 and ends at 100, whatever happens in between.
    EXPECT_EQ(records.front(), "P:60");
    EXPECT_EQ(records.back(), "P:100");

    // The images, then erased flash; every other partition as it was.
    const std::string mtd1 = ReadFile("/dev/mtd1"), mtd2 = ReadFile("/dev/mtd2");
    // After the kernel, the rest of mtd1 must read as 0xFF, meaning the whole device was erased
    // before the write.
    EXPECT_TRUE(flashtest::SameBytes(mtd1, kernel + std::string(mtd1.size() - kernel.size(), '\xFF')));
    EXPECT_TRUE(flashtest::SameBytes(mtd2.substr(0, ramdisk.size()), ramdisk));
    // Devices 0 and 3 to 6 are compared byte for byte with their backups.
    for (int i : {0, 3, 4, 5, 6})
        EXPECT_TRUE(flashtest::SameBytes(ReadFile("/dev/mtd" + std::to_string(i)),
                                         ReadFile(Path("b@ckup/mtd_" + std::string(FisEntryName(old_[static_cast<size_t>(i)]))))))
            << i;
    std::vector<FisEntry> now;
    ASSERT_TRUE(ReadDirectory(&now));
    // The directory now records each written image's length as its data length.
    EXPECT_EQ(now[static_cast<size_t>(UPDTFindFisEntry("zImage", now.data(), Count()))].ulDataLength, kernel.size());
    EXPECT_EQ(now[static_cast<size_t>(UPDTFindFisEntry("rd.gz", now.data(), Count()))].ulDataLength, ramdisk.size());

    // The written rows go back to their backups and old entries.
    ASSERT_EQ(UPDTRollBack(old_.data(), Count()), 0);
    for (const char *name : {"zImage", "rd.gz"})
        EXPECT_TRUE(flashtest::SameBytes(ReadFile(SzUPDTGetDeviceByName(name)),
                                         ReadFile(Path("b@ckup/mtd_" + std::string(name)))))
            << name;
    ASSERT_TRUE(ReadDirectory(&now));
    // After the rollback, the leading 36 bytes of every live entry match the entry read before the
    // update.
    for (size_t i = 0; i < old_.size(); ++i)
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&now[i]), 36),
                  std::string(reinterpret_cast<const char *>(&old_[i]), 36))
            << FisEntryName(old_[i]);
}

// rd.gz needs one block more than it has: the row with the most to spare
// gives it, and the rows between move.
class FlashResize : public FlashWrite {
protected:
    void SetUp() override {
        FlashWrite::SetUp();
        // An ASSERT or skip in the base SetUp returns only from that function. Without this check
        // the steps below would run on a skipped or broken fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(flashtest::DeviceInfo("/dev/mtd2", &size_, &erase_));
        ASSERT_EQ(size_, Old("rd.gz").ulSize);
        // One byte more than the partition size, so the plan computes a balance of -1 for rd.gz at
        // row 2, as the next assertion requires.
        ramdisk_ = Bytes(size_ + 1, 8); // one byte into a block it does not have
        WriteFile(Path("rd.bin"), ramdisk_);
        ASSERT_EQ(UPDTInitPatchInfo(old_.data(), Count()), 0);
        // Backups are taken after the plan is built and before any test writes, so
        // ExpectRolledBack compares against the flash as it was.
        ASSERT_EQ(gPatchInfo[2].balance, -1);
        ASSERT_EQ(UPDTBackupOldPartition(old_.data(), Count()), 0);
        TakeLog();
    }

    // Every row's device, bytes and FIS entry as before the update.
    void ExpectRolledBack() {
        ASSERT_EQ(UPDTRollBack(old_.data(), Count()), 0);
        // For each plan row, checks that the device size is the old entry's size and its bytes
        // match its backup. The whole directory must then match the old one entry by entry.
        for (int i = 0; i < gUpdate.nPartition; ++i) {
            const FisEntry &old = Old(gPatchInfo[i].part);
            SCOPED_TRACE(gPatchInfo[i].part);
            uint32_t deviceSize = 0, erase = 0;
            ASSERT_TRUE(flashtest::DeviceInfo(SzUPDTGetDeviceByName(gPatchInfo[i].part), &deviceSize, &erase));
            EXPECT_EQ(deviceSize, old.ulSize);
            EXPECT_TRUE(flashtest::SameBytes(ReadFile(SzUPDTGetDeviceByName(gPatchInfo[i].part)),
                                             ReadFile(Path("b@ckup/mtd_" + std::string(FisEntryName(old))))));
        }
        std::vector<FisEntry> now;
        ASSERT_TRUE(ReadDirectory(&now));
        ASSERT_EQ(now.size(), old_.size());
        // Compares the same 36-byte leading slice as the write test.
        for (size_t i = 0; i < old_.size(); ++i)
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(&now[i]), 36),
                      std::string(reinterpret_cast<const char *>(&old_[i]), 36))
                << FisEntryName(old_[i]);
    }

    uint32_t size_ = 0, erase_ = 0;
    std::string ramdisk_;
};

TEST_F(FlashResize, AnImageThatOutgrowsItsPartitionBorrowsABlock) {
    // Every row the resize touches has its image.
    for (int i = 0; i < gUpdate.nPartition; ++i)
        if (i != 2 && !UPDTIsFixedPartition(gPatchInfo[i].part))
            WriteFile(Path(gPatchInfo[i].file), Bytes(gPatchInfo[i].size / 2, 9 + static_cast<unsigned>(i)));

    // Images exist for every row that can move, so the resize and the writes all take place.
    ASSERT_EQ(UPDTDoPatch(old_.data(), Count()), 0);
    uint32_t size = 0, erase = 0;
    ASSERT_TRUE(flashtest::DeviceInfo("/dev/mtd2", &size, &erase));
    // rd.gz grows by exactly one erase block, the block its -1 balance asked for.
    EXPECT_EQ(size, Old("rd.gz").ulSize + erase);
    EXPECT_TRUE(flashtest::SameBytes(ReadFile("/dev/mtd2").substr(0, ramdisk_.size()), ramdisk_));
    std::vector<FisEntry> now;
    ASSERT_TRUE(ReadDirectory(&now));
    // Every plan row's live entry and device must agree with the start and size the plan computed.
    // This covers the rows that moved as well as the fixed ones.
    for (int i = 0; i < gUpdate.nPartition; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        const FisEntry &entry = now[static_cast<size_t>(UPDTFindFisEntry(row.part, now.data(), Count()))];
        SCOPED_TRACE(row.part);
        EXPECT_EQ(entry.ulFlashAddr, row.start);
        EXPECT_EQ(entry.ulSize, row.size);
        uint32_t deviceSize = 0;
        ASSERT_TRUE(flashtest::DeviceInfo(SzUPDTGetDeviceByName(row.part), &deviceSize, &erase));
        EXPECT_EQ(deviceSize, row.size);
    }
    ExpectRolledBack();
}

TEST_F(FlashResize, ARowMovedWithoutItsImageIsRefusedBeforeTheFlashChanges) {
    // The row that gives rd.gz its block moves, and the package has no
    // image for it: the plan is refused before the first resize, unlock or
    // erase, and the rollback finds nothing to restore.
    ASSERT_EQ(UPDTDoPatch(old_.data(), Count()), -1);
    // Finds the first row other than rd.gz that the plan marked for update. That row's missing
    // image is what the refusal log must name.
    int moved = -1;
    for (int i = 0; i < gUpdate.nPartition && moved < 0; ++i)
        if (gPatchInfo[i].fneedupdate && i != 2) moved = i;
    ASSERT_GE(moved, 0);
    EXPECT_EQ(TakeLog(), (Lines{"UPDTDoPatch(N): NEED RESIZE THE PARTITION",
                                "UPDTDoPatch(N): plan row [" + std::string(gPatchInfo[moved].part) +
                                    "] has no image [" + gPatchInfo[moved].file + "] in the package",
                                "UPDTDoPatch(N): the plan cannot be written; the flash is left as it is"}));
    ExpectRolledBack();
}

// Last of all: the repair leaves the junior board's directory behind.
using FlashRepair = FlashWrite;

TEST_F(FlashRepair, WritesTheBuiltInDirectoryAndLocksIt) {
    // The repair writes the built-in six-entry directory below, replacing whatever the earlier
    // tests left.
    ASSERT_EQ(RecoverFISDirTable_K310Plus_V284(), 0);
    std::vector<FisEntry> now;
    ASSERT_TRUE(ReadDirectory(&now));
    const std::vector<FisEntry> expected = {
        Entry("RedBoot", 0xFFF00000, 0x40000, 0x3A448),   Entry("zImage", 0xFFE00000, 0xD0000, 0xC5EDA),
        Entry("rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C),     Entry("vendor", 0xFFED0000, 0x10000, 0x10000),
        Entry("RedBoot Config", 0xFFEE0000, 0x10000, 0x10000), Entry("FIS Directory", 0xFFFF0000, 0x10000, 0x600),
    };
    ASSERT_EQ(now.size(), expected.size());
    // Each entry is compared over 256 bytes against entries built by Entry with name, flash
    // address, size and data length.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&now[i]), 256),
                  std::string(reinterpret_cast<const char *>(&expected[i]), 256))
            << i;
    // Locked again: a plain write does not reach the flash.
    const std::string device = ReadFile(gszDevMtdPartition);
    // The open itself succeeds. Only the write to the locked partition must fail with -1 and leave
    // its bytes as they were.
    int fd = open(gszDevMtdPartition, O_WRONLY);
    ASSERT_GE(fd, 0);
    const char zero[4] = {};
    EXPECT_EQ(write(fd, zero, sizeof zero), -1);
    close(fd);
    EXPECT_TRUE(flashtest::SameBytes(ReadFile(gszDevMtdPartition), device));
    EXPECT_EQ(TakeLog(), Lines{});
}

} // namespace
