// A board whose kernel reports the alternate flash (the board as boardsim
// makes it: 967 units of 16 KiB in eight partitions): the updater hands the
// whole flash stage to the alternate path. An update that fits writes the
// images and nothing else; an image that outgrows its partition formats the
// flash and writes every partition, new image or old copy; a failed write
// after the format puts the old sizes and contents back; a plan the path
// cannot carry out changes nothing; a rollback that fails keeps the backup,
// and starting again finishes the update.
#include "updater_alternate_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace scenario;
using namespace alttest;
using flashtest::PutImage;
using flashtest::SameBytes;
using testing::ElementsAreArray;

// The backup directory inside the package directory; passing and rolled-back runs are expected to
// remove it, and only a failed rollback keeps it.
const std::string kBackupDir = std::string(kPackageDir) + "/b@ckup";

// The board's partitions as it was made.
struct Row {
    // The partition name as the log prints it and as the backup file mtd_<name> uses it.
    const char *name;
    // The package file that would carry this partition's image.
    const char *file;
    // The partition's size in flash units and the data length its table entry records.
    uint32_t units, dataLength;
};
// Row i describes /dev/mtd i; the units add up to the flash's 967 (16 + 128 + 320 + 467 + 4 + 24 +
// 4 + 4).
const Row kRows[kDevices] = {
    {"RedBoot", "RedBoot.msys", 16, 0x3A448},          {"zImage", "zImage", 128, 0x1C5EDA},
    {"rd.gz", "rd.bin", 320, 0x4AEE2C},                {"AllLib.tgz", "AllLib.tgz", 467, 0x6F3C15},
    {"vendor", "vendor", 4, 0xC000},                   {"vexacfg", "vexacfg", 24, 0x5A3C0},
    {"RedBoot Config", "RedBoot Config", 4, 0x1000}, {"FIS Directory", "FIS Directory", 4, 0x800},
};

// The partition sizes in units, in table order, as the board was made and as every rollback must
// leave them.
std::vector<uint32_t> OldUnits() {
    std::vector<uint32_t> units;
    for (const auto &row : kRows) units.push_back(row.units);
    return units;
}

// Pads to eight upper-case hex digits, as the updater's table lines do: 0x40000 gives
// "0x00040000".
std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The system-log lines of the table and the plan; IMAGES gives the image
// sizes of the package by row (0: none).
std::vector<std::string> SysTableAndPlan(const std::vector<uint32_t> &images) {
    std::vector<std::string> log = {"number of partitions = [8]"};
    // Offsets accumulate from the sizes, so zImage starts after RedBoot's 16 units of 16 KiB, at
    // 0x00040000.
    uint32_t offset = 0;
    for (const auto &row : kRows) {
        log.push_back(std::string("[") + row.name + "]  " + Hex8(offset) + "  " + Hex8(row.units * kUnit) + "  " +
                      Hex8(row.dataLength));
        offset += row.units * kUnit;
    }
    log.push_back("Available flash units = 967 blocks, eraseblock = 16384 bytes");
    offset = 0;
    // The plan lines: each row takes the package's image size if it has one, else the table's data
    // length.
    for (int i = 0; i < kDevices; ++i) {
        const Row &row = kRows[i];
        const uint32_t datalen = images[i] ? images[i] : row.dataLength;
        // Rounds up to whole units: a 0x1D0F3C-byte zImage needs 117 units, leaving a balance of
        // 11 of its 128.
        const uint32_t nblock = (datalen + kUnit - 1) / kUnit;
        // A row without an image gets its not-included line just before its PATCHINFO line.
        if (!images[i])
            log.push_back(std::string("UPDTMSysInitPatchInfo(N): file [") + row.file +
                          "] not included in the patch package ");
        // The casts keep a negative balance negative, so an image needing 132 units in a 128-unit
        // partition would print -4.
        log.push_back(std::string("PATCHINFO: partition[") + row.name + "] file[" + row.file + "] start = [" +
                      Hex8(offset) + "] size[0x" + std::to_string(row.units * kUnit) + "] datalen=[" + Hex8(datalen) +
                      "] nblock[" + std::to_string(nblock) + "] balance[" +
                      std::to_string(static_cast<int>(row.units) - static_cast<int>(nblock)) + "] fneedupdate[" +
                      (images[i] ? "1" : "0") + "]");
        offset += row.units * kUnit;
    }
    return log;
}

// The backup step's expected lines: the directory is recreated empty, then each partition, mtd0
// first, is copied with dd in 16 KiB blocks to mtd_<name>.
std::vector<std::string> SysBackupAll() {
    std::vector<std::string> log = {"szCmd=[/bin/rm -rf " + kBackupDir + "; /bin/mkdir -p " + kBackupDir + "]"};
    for (int i = 0; i < kDevices; ++i)
        log.push_back("UPDTBackupOldPartition(N): command=[/bin/dd if=\"/dev/mtd" + std::to_string(i) + "\" of=\"" +
                      kBackupDir + "/mtd_" + kRows[i].name + "\" bs=16384]");
    return log;
}

// Per-partition progress records at 65 + 5 * i: rows 0 to 7 give 65, 70, and so on up to 100.
std::vector<std::string> ProgressRows(int from, int to) {
    std::vector<std::string> records;
    for (int i = from; i <= to; ++i) records.push_back(Record('P', 65 + 5 * i));
    return records;
}

class UpdaterFlashAlternate : public testing::Test {
protected:
    // The flash is read once for the whole suite, right after ResetBoard; every SetUp and TearDown
    // restore it, so tests do not see each other's writes.
    static void SetUpTestSuite() {
        ResetBoard();
        pristine_ = new AltFlash(Snapshot());
    }
    static void TearDownTestSuite() { delete pristine_; }
    void SetUp() override {
        ResetBoard();
        Restore(*pristine_);
        // Stops the test at once if the board lacks the layout in kRows, since every expected log
        // line and size rests on it.
        ASSERT_EQ(pristine_->units, OldUnits()) << "not the alternate board's default flash";
        MakePackage(kPackageDir);
    }
    // Restoring after each test as well means a failed test cannot leave a changed flash behind.
    void TearDown() override { Restore(*pristine_); }

    // Partition n's bytes as the suite first read them.
    std::string Old(int n) const { return pristine_->bytes[static_cast<size_t>(n)]; }
    void ExpectUnchanged() const { ExpectFlash(pristine_->bytes, pristine_->units); }

    static AltFlash *pristine_;
};
AltFlash *UpdaterFlashAlternate::pristine_;

TEST_F(UpdaterFlashAlternate, AnUpdateThatFitsWritesTheImagesAndLeavesTheRest) {
    // Both images fit: 0x1D0F3C bytes need 117 of zImage's 128 units, and 0x5C000 bytes need
    // exactly 23 of vexacfg's 24, so no format is expected.
    const std::string zImage = PutImage("zImage", 0x1D0F3C);
    const std::string vexacfg = PutImage("vexacfg", 0x5C000);
    PutImage("hda1.tgz", 1000);
    const RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    // Without a format the expected progress goes from the write stage straight to 70, 90 and 100,
    // with no ProgressRows records.
    EXPECT_THAT(run.progress, ElementsAreArray(Lines(ProgressToWrite(8), Record('P', 70), Record('P', 90),
                                                     Record('P', 100), Record('C', 0), Record('C', 100),
                                                     Record('R', 0), Record('R', 0))));
    // The zeros mark the six rows without an image: only zImage and vexacfg are written, and every
    // other row logs skip updating.
    EXPECT_THAT(
        ErrorLog(),
        ElementsAreArray(Lines(
            kSysStart, kSysNotJunior, kSysReserveNoCall, SysTableAndPlan({0, 0x1D0F3C, 0, 0, 0, 0x5C000, 0, 0}),
            SysBackupAll(), "UPDTMSysDoPatch: skip updating [RedBoot]",
            "szCmd=[/bin/dd if=\"/volume1/pkg/zImage\" of=\"/dev/mtd1\" bs=16384]",
            "UPDTMSysDoPatch: Finish updating [zImage]", "UPDTMSysDoPatch: skip updating [rd.gz]",
            "UPDTMSysDoPatch: skip updating [AllLib.tgz]", "UPDTMSysDoPatch: skip updating [vendor]",
            "szCmd=[/bin/dd if=\"/volume1/pkg/vexacfg\" of=\"/dev/mtd5\" bs=16384]",
            "UPDTMSysDoPatch: Finish updating [vexacfg]", "UPDTMSysDoPatch: skip updating [RedBoot Config]",
            "UPDTMSysDoPatch: skip updating [FIS Directory]", "UPDTMSysUpdate(N): Turn on the reinstall library flag...!!",
            kDone, SysRemoveBackup(kPackageDir), kSysFreeNoCall)));
    EXPECT_THAT(UpdateLogMessages(),
                ElementsAreArray({kLogStart, std::string("Upgrade from version 2.3.GM.900 to version 2.3.GM.901"),
                                  kDone}));
    // Only the written bytes change: each image lies over the start of its old partition, the rest
    // keeps its old contents, and the sizes stay the same.
    std::vector<std::string> expected = pristine_->bytes;
    expected[1] = zImage + Old(1).substr(zImage.size());
    expected[5] = vexacfg + Old(5).substr(vexacfg.size());
    ExpectFlash(expected, OldUnits());
    // The board's recorded data length for mtd1 follows the new image size.
    EXPECT_EQ(StateNumber("mtd1.data_len"), 0x1D0F3Cu);
    EXPECT_FALSE(boardtest::FileExists(kBackupDir));
    EXPECT_TRUE(boardtest::FileExists("/volume1/VexaUpgrade.tar.gz"));
    // This path leaves no clean-shutdown marker.
    EXPECT_FALSE(boardtest::FileExists("/.NormalShutdown"));
}

TEST_F(UpdaterFlashAlternate, AnImageThatOutgrowsItsPartitionRepartitionsTheFlash) {
    // zImage needs 4 more units; AllLib.tgz, without an image, has the most
    // to spare and gives them: its copy is cut to its 463 units (what is
    // cut is erased flash); every other partition without an image gets its
    // copy back whole.
    const std::string zImage = PutImage("zImage", 0x210000);
    // rd.bin's 0x4C1A08 bytes need 305 units and fit its 320, so only zImage's 132 units force the
    // new layout.
    const std::string rd = PutImage("rd.bin", 0x4C1A08);
    const RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.progress, ElementsAreArray(Lines(ProgressToWrite(8), ProgressRows(0, 7), Record('P', 100),
                                                     Record('C', 0), Record('C', 100), Record('R', 0), Record('R', 0))));
    const std::vector<std::string> log = ErrorLog();
    // Partitions without an image are written back from the backup directory, with AllLib.tgz
    // limited by count to its 463 new units.
    EXPECT_TRUE(flashtest::InOrder(
        log, Lines("UPDTMSysDoPatch(N): NEED RE-PARTITION!!",
                   "szCmd=[/bin/dd if=\"" + kBackupDir + "/mtd_RedBoot\" of=\"/dev/mtd0\" bs=16384]",
                   "szCmd=[/bin/dd if=\"/volume1/pkg/zImage\" of=\"/dev/mtd1\" bs=16384]",
                   "szCmd=[/bin/dd if=\"/volume1/pkg/rd.bin\" of=\"/dev/mtd2\" bs=16384]",
                   "szCmd=[/bin/dd if=\"" + kBackupDir + "/mtd_AllLib.tgz\" of=\"/dev/mtd3\" bs=16384 count=463]",
                   "szCmd=[/bin/dd if=\"" + kBackupDir + "/mtd_FIS Directory\" of=\"/dev/mtd7\" bs=16384]", kDone)));
    // 16 + 132 + 320 + 463 + 4 + 24 + 4 + 4 is again 967: zImage's 4 extra units come out of
    // AllLib.tgz.
    const std::vector<uint32_t> units = {16, 132, 320, 463, 4, 24, 4, 4};
    std::vector<std::string> expected = pristine_->bytes;
    expected[1] = Holding(zImage, 132);
    expected[2] = Holding(rd, 320);
    // Only the first 463 units of AllLib.tgz's old contents survive.
    expected[3] = Old(3).substr(0, 463 * kUnit);
    ExpectFlash(expected, units);
    EXPECT_FALSE(boardtest::FileExists(kBackupDir));
}

TEST_F(UpdaterFlashAlternate, AFailedWriteAfterTheFormatRollsBackToTheOldSizesAndContents) {
    PutImage("zImage", 0x210000);
    PutImage("rd.bin", 0x4C1A08);
    PutImage("hda1.tgz", 1000);
    // The first write into AllLib.tgz's new partition fails.
    boardtest::SetKernelState("fault.write.mtd3", "1");
    const RunResult run = RunUpdater();
    // A failed flash write ends with 20.
    EXPECT_EQ(run.status, 20);
    // Expected progress: rows for the three partitions written before the failure at mtd3, then
    // all eight rows as the rollback writes every partition back, then P -20.
    EXPECT_THAT(run.progress, ElementsAreArray(Lines(ProgressToWrite(8), ProgressRows(0, 2), ProgressRows(0, 7),
                                                     Record('P', -20))));
    const std::vector<std::string> log = ErrorLog();
    EXPECT_TRUE(flashtest::InOrder(
        log, Lines("UPDTMSysDoPatch(N): NEED RE-PARTITION!!",
                   "szCmd=[/bin/dd if=\"" + kBackupDir + "/mtd_AllLib.tgz\" of=\"/dev/mtd3\" bs=16384 count=463]",
                   "UPDTMSysUpdate(N): fail to patch new binaries!!",
                   "UPDTMSysRollBack(N): command=[/bin/dd if=\"" + kBackupDir +
                       "/mtd_RedBoot\" of=\"/dev/mtd0\" bs=16384]",
                   "UPDTMSysRollBack: Finish updating [RedBoot]",
                   "UPDTMSysRollBack: Finish updating [FIS Directory]",
                   "UPDTMSysUpdate(N): Turn on the reinstall library flag...!!", SysRemoveBackup(kPackageDir),
                   Failed(20))));
    EXPECT_THAT(UpdateLogMessages(),
                ElementsAreArray({kLogStart, std::string("Upgrade from version 2.3.GM.900 to version 2.3.GM.901"),
                                  Failed(20)}));
    // Sizes and contents of before, byte for byte; the archive is handed
    // on all the same.
    ExpectUnchanged();
    EXPECT_FALSE(boardtest::FileExists(kBackupDir));
    EXPECT_TRUE(boardtest::FileExists("/volume1/VexaUpgrade.tar.gz"));
}

// The configuration update runs after the writes here too: when one of its
// first steps fails (an obsolete settings file that cannot be removed), the
// update ends with 17 and the flash gets its old sizes and contents back.
TEST_F(UpdaterFlashAlternate, AFailedConfigurationUpdateRollsTheFlashBack) {
    PutImage("zImage", 0x210000);
    // The directory may already exist; any other mkdir failure stops the test.
    ASSERT_EQ(mkdir("/usr/vexa/etc", 0755) == 0 || errno == EEXIST, true);
    // A directory where the updater expects a settings file makes its removal fail with errno 21,
    // EISDIR, as the expected log line shows.
    ASSERT_EQ(mkdir("/usr/vexa/etc/manutil.conf", 0755), 0);
    boardtest::WriteFile("/usr/vexa/etc/manutil.conf/keep", "x");
    const RunResult run = RunUpdater();
    // Removed straight after the run, before the checks, so it is gone whatever they find.
    unlink("/usr/vexa/etc/manutil.conf/keep");
    rmdir("/usr/vexa/etc/manutil.conf");
    EXPECT_EQ(run.status, 17);
    // A configuration failure ends with a C record carrying the negated result, not a P record.
    EXPECT_EQ(run.progress.back(), Record('C', -17));
    EXPECT_TRUE(flashtest::InOrder(
        ErrorLog(),
        Lines("UPDTMSysDoPatch(N): NEED RE-PARTITION!!", "UPDTMSysUpdate(N): Turn on the reinstall library flag...!!",
              "updater:N(UPDTUpdateConfig) Failed to update [/usr/vexa/etc/manutil.conf], errno=(21)[Is a directory]",
              "UPDTMSysRollBack: Finish updating [FIS Directory]",
              "UPDTMSysUpdate(N): Turn on the reinstall library flag...!!", SysRemoveBackup(kPackageDir),
              Failed(17))));
    ExpectUnchanged();
    EXPECT_FALSE(boardtest::FileExists(kBackupDir));
}

TEST_F(UpdaterFlashAlternate, ARollbackThatFailsKeepsTheBackupAndARunAgainFinishes) {
    const std::string zImage = PutImage("zImage", 0x210000);
    const std::string rd = PutImage("rd.bin", 0x4C1A08);
    // AllLib.tgz's write fails, and so does the first write of its copy in
    // the rollback.
    boardtest::SetKernelState("fault.write.mtd3", "1 2");
    // With the rollback's write to mtd3 failing too, that partition is left neither new nor old,
    // so the result is 20 and the backup stays.
    const RunResult failed = RunUpdater();
    EXPECT_EQ(failed.status, 20);
    const std::string kept = "The flash was not restored; the backup of the old partitions is kept in " + kBackupDir;
    EXPECT_TRUE(flashtest::InOrder(
        ErrorLog(), Lines("UPDTMSysRollBack(N): fail to restore [AllLib.tgz]; the others are restored still",
                          "UPDTMSysRollBack: Finish updating [FIS Directory]", "UPDTMSysUpdate: UPDTRollBack() fail",
                          "UPDTMSysUpdate(N): Turn on the reinstall library flag...!!",
                          "UPDTMSysUpdate(N): the flash was not restored; the backup " + kBackupDir + " is kept",
                          Failed(20))));
    EXPECT_THAT(UpdateLogMessages(),
                ElementsAreArray({kLogStart, std::string("Upgrade from version 2.3.GM.900 to version 2.3.GM.901"),
                                  kept, Failed(20)}));
    // The backup's complete marker is what the second run resumes from.
    EXPECT_TRUE(boardtest::FileExists(kBackupDir + "/complete"));
    // The rollback still put the old sizes back; only mtd3's contents differ.
    EXPECT_EQ(Units(), OldUnits());
    EXPECT_FALSE(SameBytes(boardtest::ReadFile("/dev/mtd3"), Old(3)));

    // Started again: the kept backup is the one it works from.
    boardtest::SyslogClear();
    const RunResult again = RunUpdater();
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(flashtest::InOrder(
        ErrorLog(), Lines("UPDTMSysUpdate(N): resume an interrupted update with the complete backup in " + kBackupDir,
                          "UPDTMSysDoPatch(N): NEED RE-PARTITION!!", kDone)));
    // The second run reaches the same flash as an uninterrupted repartitioning update, and it
    // removes the backup.
    std::vector<std::string> expected = pristine_->bytes;
    expected[1] = Holding(zImage, 132);
    expected[2] = Holding(rd, 320);
    expected[3] = Old(3).substr(0, 463 * kUnit);
    ExpectFlash(expected, {16, 132, 320, 463, 4, 24, 4, 4});
    EXPECT_FALSE(boardtest::FileExists(kBackupDir));
}

TEST_F(UpdaterFlashAlternate, WhatThePathCannotCarryOutChangesNothing) {
    // Without the driver, the table request gets the kernel's own error.
    const int noDriver = boardtest::KernelRequestError("/dev/mtd0", 0x40044D1AUL);
    ASSERT_GT(noDriver, 0);
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::vector<std::string> args;
        int result;
        std::string line; // in the system log
    };
    // Each case fails before any flash write: a group update missing RedBoot.msys (20), a junior
    // board whose plan has 6 rows for 8 partitions (19), and no partition table (18).
    const std::vector<Case> cases = {
        {"a group update without every image",
         [] { PutImage("zImage", 0x210000); },
         {"-g"},
         20,
         "UPDTMSysDoPatch(N): failed to update. [/volume1/pkg/RedBoot.msys] does not exist"},
        {"the junior board's six rows",
         [] {
             boardtest::WriteFile("/etc.defaults/vexainfo.conf",
                                  "unique=\"quillmar_powerpc_k310+_junior\"\nsupportraid=\"yes\"\n");
             boardtest::WriteFile("/etc/vexainfo.conf", "unique=\"quillmar_powerpc_k310+_junior\"\n");
             MakePackage(kPackageDir, VersionKeys().Set("unique", "quillmar_powerpc_k310+_junior").Text());
             PutImage("zImage", 0x210000);
         },
         {},
         19,
         "UPDTMSysInitPatchInfo(N): the alternate flash has 8 partitions, the plan 6 rows"},
        {"a table the driver does not give",
         [] {
             boardtest::SetKernelState("flash.kind", "none");
             PutImage("zImage", 0x1D0F3C);
         },
         {},
         18,
         "UPDTMSysGetPartitionInfo(N): fail to get partition information, errno = " + std::to_string(noDriver)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh board and package, since arrange may rewrite the version
        // files or the kernel state.
        ResetBoard();
        MakePackage(kPackageDir);
        c.arrange();
        // hda1.tgz is added after arrange, because arrange may rebuild the package with
        // MakePackage.
        PutImage("hda1.tgz", 1000);
        const RunResult run = RunUpdater(RunOptions().Args(c.args));
        // Cleared after every run, before the flash is read back, whether or not the case set it.
        boardtest::ClearKernelState("flash.kind");
        EXPECT_EQ(run.status, c.result);
        const std::vector<std::string> log = ErrorLog();
        EXPECT_TRUE(std::find(log.begin(), log.end(), c.line) != log.end()) << c.line;
        // No log line may show dd writing into an mtd device.
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string &line) { return line.find("/dev/mtd") != std::string::npos &&
                                                                     line.find("of=\"/dev/mtd") != std::string::npos; }),
                  0);
        // Failures before the writes end with a P record carrying the negated result.
        EXPECT_EQ(run.progress.back(), Record('P', -c.result));
        ExpectUnchanged();
        EXPECT_FALSE(boardtest::FileExists(kBackupDir));
        // Nothing else runs: the archive stays in the package.
        EXPECT_EQ(boardtest::FileExists("/volume1/VexaUpgrade.tar.gz"), c.result == 20);
    }
}

} // namespace
