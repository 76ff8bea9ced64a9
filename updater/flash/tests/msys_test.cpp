// The alternate flash path's functions on a board with the alternate flash
// (a small layout: 57 of its 967 units): the partition table, the plan in
// units, the format with the partition list, the write with and without a
// re-partition and the refusals before the format, and the rollback.
#include "flash/msys.h"
#include "flash_test_support.h"

#include <algorithm>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <vector>

using boardtest::ClearKernelState;
using boardtest::KernelState;
using boardtest::ReadFile;
using boardtest::SetKernelState;
using boardtest::WriteFile;
using flashtest::Bytes;
using flashtest::SameBytes;
using flashtest::TakeLog;

namespace {

using Lines = std::vector<std::string>;

// Every size in these tests is a whole number of these units. The plan's log reports "eraseblock =
// 16384 bytes", and the plan sets gEraseBlockSize to this value.
constexpr uint32_t kUnit = 16384;
// The board has partitions /dev/mtd0 to /dev/mtd7. Every loop, table and plan row here assumes
// exactly eight of them, in this order.
constexpr int kDevices = 8;

// The board's layout (msys_test.board) and its old images' lengths.
struct Row {
    // name is the partition's name in the driver's table and in the backup copies' names. file is
    // the image's name in the work directory; it differs from name for RedBoot and rd.gz.
    const char *name;
    const char *file;
    // units is the partition's size in kUnit units. dataLength is the length the table records for
    // its data, e.g. RedBoot's 0xC000 fills 3 of its 4 units.
    uint32_t units, dataLength;
};
// The rows add up to 4+8+16+24+1+2+1+1 = 57 units. Each partition starts where the one before it
// ends.
const Row kRows[kDevices] = {
    {"RedBoot", "RedBoot.msys", 4, 0xC000},         {"zImage", "zImage", 8, 0x18000},
    {"rd.gz", "rd.bin", 16, 0x30000},               {"AllLib.tgz", "AllLib.tgz", 24, 0x48000},
    {"vendor", "vendor", 1, 0x3000},                {"vexacfg", "vexacfg", 2, 0x6000},
    {"RedBoot Config", "RedBoot Config", 1, 0x1000}, {"FIS Directory", "FIS Directory", 1, 0x800},
};

// Maps a partition's index to its device node, e.g. 3 gives "/dev/mtd3".
std::string Device(int n) { return "/dev/mtd" + std::to_string(n); }

// Reads the current layout from the test kernel's "mtdN.units" keys. The optional is dereferenced
// unchecked, so every key must be set. Tests compare this against OldUnits() to tell whether a
// format or re-partition happened.
std::vector<uint32_t> Units() {
    std::vector<uint32_t> units;
    for (int n = 0; n < kDevices; ++n) units.push_back(std::stoul(*KernelState("mtd" + std::to_string(n) + ".units")));
    return units;
}

// The board's own layout {4, 8, 16, 24, 1, 2, 1, 1}, taken from kRows.
std::vector<uint32_t> OldUnits() {
    std::vector<uint32_t> units;
    for (const auto &row : kRows) units.push_back(row.units);
    return units;
}

// Every test starts on the board's layout and bytes, and TearDown puts both back. So a test may
// format, re-partition or scribble on any device.
class MSys : public ::testing::Test {
protected:
    // Reads each device once per suite, before any test writes. TearDown copies these bytes back,
    // and Pristine and ExpectUnchanged compare against them.
    static void SetUpTestSuite() {
        pristine_ = new std::vector<std::string>;
        for (int n = 0; n < kDevices; ++n) pristine_->push_back(ReadFile(Device(n)));
    }
    static void TearDownTestSuite() { delete pristine_; }

    // The alternate flash kind is a precondition for every test. Board table 0 gives the eight-row
    // plan. Draining the log makes each test's log checks see only its own lines. The refusal test
    // calls this again for each case, so it has to work when repeated.
    void SetUp() override {
        ASSERT_EQ(KernelState("flash.kind"), "alternate");
        UPDTSelectBoardTables(0);
        work_ = flashtest::FreshWorkDir();
        gUpdate.fGroupUpdate = false;
        TakeLog();
    }
    // Clears every fault key and the flash kind that tests set, then resets each device's units
    // and data length. Leftover keys would leak a fault or a layout into the next test.
    void TearDown() override {
        for (const char *key : {"flash.kind", "fault.format.mtd0", "fault.partition.mtd0", "fault.write.mtd2",
                                "fault.write.mtd3"})
            ClearKernelState(key);
        for (int n = 0; n < kDevices; ++n) {
            ClearKernelState("mtd" + std::to_string(n) + ".units");
            ClearKernelState("mtd" + std::to_string(n) + ".data_len");
            // Past the flash's semantics: the board's own bytes back.
            const std::string &bytes = (*pristine_)[static_cast<size_t>(n)];
            // O_TRUNC plus one write of the saved bytes makes the device hold exactly its pristine
            // content. A short write fails the assert and stops restoring the later devices.
            int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, Device(n).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            ASSERT_GE(fd, 0);
            ASSERT_EQ(syscall(SYS_write, fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
            close(fd);
        }
    }

    // The driver's table as the path reads it.
    std::vector<FisEntry> Table() {
        // Reads the eight entries that the plan and write functions take as input. EXPECT rather
        // than ASSERT lets a wrong count still return the vector, and the log is drained so the
        // read's lines don't reach the test.
        std::vector<FisEntry> entries(kDevices);
        EXPECT_EQ(UPDTMSysGetPartitionInfo(entries.data()), 8);
        TakeLog();
        return entries;
    }
    // Seeded bytes make each image distinct and repeatable. The returned copy is what the device
    // should start with after the write.
    std::string PutImage(const std::string &file, size_t size, unsigned seed) {
        std::string bytes = Bytes(size, seed);
        WriteFile(work_ + "/" + file, bytes);
        return bytes;
    }
    std::string Pristine(int n) const { return (*pristine_)[static_cast<size_t>(n)]; }
    // Checks both the layout and every device's bytes. A failed step that had formatted or copied
    // anything would show up in one or the other.
    void ExpectUnchanged() {
        EXPECT_EQ(Units(), OldUnits());
        for (int n = 0; n < kDevices; ++n) EXPECT_TRUE(SameBytes(ReadFile(Device(n)), Pristine(n))) << Device(n);
    }
    // Writes the copies the re-partition and rollback paths read. Their logs show them as
    // work_/b@ckup/mtd_<partition name>.
    void Backup(const std::vector<FisEntry> &entries) {
        ASSERT_EQ(UPDTBackupOldPartition(entries.data(), kDevices), 0);
        TakeLog();
    }

    std::string work_;
    // Heap-held so it lives from SetUpTestSuite to TearDownTestSuite, and is shared by all tests.
    static std::vector<std::string> *pristine_;
};
std::vector<std::string> *MSys::pristine_;

// ---- Partition table and plan ----------------------------------------------------------

TEST_F(MSys, ThePartitionTableNamesThePlanRowsOneAfterTheOther) {
    FisEntry entries[kDevices];
    ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
    // Each entry must start where the previous one ended: zImage at 4 units (0x10000), rd.gz at 12
    // units (0x30000).
    uint32_t offset = 0;
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(kRows[i].name);
        EXPECT_EQ(std::string(FisEntryName(entries[i])), kRows[i].name);
        EXPECT_EQ(entries[i].ulFlashAddr.Get(), offset);
        EXPECT_EQ(entries[i].ulSize.Get(), kRows[i].units * kUnit);
        EXPECT_EQ(entries[i].ulDataLength.Get(), kRows[i].dataLength);
        offset += kRows[i].units * kUnit;
    }
    // A successful table read logs nothing.
    EXPECT_EQ(TakeLog(), Lines{});

    // A flash that does not answer the table request: the kernel's own
    // error.
    SetKernelState("flash.kind", "none");
    // Asks the test kernel which errno the table request gets on this flash kind. The expected log
    // line uses that value, so the function reports the kernel's errno unchanged.
    const int error = boardtest::KernelRequestError(Device(0), MTD_REQ_MSYS_PART_TABLE);
    ASSERT_GT(error, 0);
    EXPECT_EQ(UPDTMSysGetPartitionInfo(entries), -1);
    EXPECT_EQ(TakeLog(), Lines{"UPDTMSysGetPartitionInfo(N): fail to get partition information, errno = " +
                               std::to_string(error)});
}

TEST_F(MSys, ThePlanCountsUnitsOfEveryRowByPosition) {
    const std::vector<FisEntry> entries = Table();
    // k units exactly need k; one byte more needs k + 1.
    PutImage("zImage", 8 * kUnit, 1);
    // rd.bin needs 13 units (12 plus a byte) of rd.gz's 16, leaving a balance of 3. zImage's 8
    // units exactly need 8, leaving 0.
    PutImage("rd.bin", 12 * kUnit + 1, 2);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    EXPECT_EQ(gEraseBlockSize, kUnit);
    const Lines log = TakeLog();
    // Fifteen lines: the availability line, six "not included" lines (one per row without an
    // image), and eight PATCHINFO lines.
    ASSERT_EQ(log.size(), 15u);
    EXPECT_EQ(log[0], "Available flash units = 967 blocks, eraseblock = 16384 bytes");
    EXPECT_EQ(log[1], "UPDTMSysInitPatchInfo(N): file [RedBoot.msys] not included in the patch package ");
    EXPECT_EQ(log[2], "PATCHINFO: partition[RedBoot] file[RedBoot.msys] start = [0x00000000] size[0x65536] "
                      "datalen=[0x0000C000] nblock[3] balance[1] fneedupdate[0]");
    EXPECT_EQ(log[3], "PATCHINFO: partition[zImage] file[zImage] start = [0x00010000] size[0x131072] "
                      "datalen=[0x00020000] nblock[8] balance[0] fneedupdate[1]");
    // rd.gz starts at 4 + 8 = 12 units, 0x30000; its datalen is the image's 0x30001 bytes.
    EXPECT_EQ(log[4], "PATCHINFO: partition[rd.gz] file[rd.bin] start = [0x00030000] size[0x262144] "
                      "datalen=[0x00030001] nblock[13] balance[3] fneedupdate[1]");
    const struct {
        uint32_t datalen;
        int balance;
        bool update;
    } expected[kDevices] = {{0xC000, 1, false},  {8 * kUnit, 0, true}, {12 * kUnit + 1, 3, true}, {0x48000, 6, false},
                            {0x3000, 0, false}, {0x6000, 0, false},   {0x1000, 0, false},       {0x800, 0, false}};
    uint32_t offset = 0;
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(kRows[i].name);
        EXPECT_EQ(gPatchInfo[i].datalen, expected[i].datalen);
        EXPECT_EQ(gPatchInfo[i].balance, expected[i].balance);
        EXPECT_EQ(gPatchInfo[i].fneedupdate, expected[i].update);
        // Starts and sizes come from the table, not the images, so they match kRows regardless of
        // data.
        EXPECT_EQ(gPatchInfo[i].start, offset);
        EXPECT_EQ(gPatchInfo[i].size, kRows[i].units * kUnit);
        offset += gPatchInfo[i].size;
    }
}

TEST_F(MSys, ThePlanFitsTheFlashsUnitsAndHasEightRows) {
    // All images absent: every row counts its partition's data length.
    std::vector<FisEntry> entries = Table();
    // With every data length zero, only entries[3] adds units to the total.
    for (auto &entry : entries) entry.ulDataLength = 0;
    for (uint32_t extra : {0u, 1u}) {
        // 967 units exactly equals the flash and is accepted; one byte more rounds up to 968 units
        // and is refused.
        entries[3].ulDataLength = 967 * kUnit + extra;
        EXPECT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), extra ? -1 : 0);
        const Lines log = TakeLog();
        // Only the last log line is checked; the earlier lines are the per-row report.
        EXPECT_EQ(log.back() == "UPDTMSysInitPatchInfo(N): the binary size exceeds flash size limit(total = 968 blocks)",
                  extra == 1);
    }
    // The junior board's six rows would pair rows with the wrong partitions.
    UPDTSelectBoardTables(1);
    // Table 1 has six rows against eight partitions, so planning stops before any row is counted.
    // The availability line is logged first, so the flash is queried before the row counts are
    // compared.
    EXPECT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), -1);
    EXPECT_EQ(TakeLog(), (Lines{"Available flash units = 967 blocks, eraseblock = 16384 bytes",
                                "UPDTMSysInitPatchInfo(N): the alternate flash has 8 partitions, the plan 6 rows"}));
    // A null table is refused before the flash is queried: the parameter error is the only line.
    EXPECT_EQ(UPDTMSysInitPatchInfo(nullptr, kDevices), -1);
    EXPECT_EQ(TakeLog(), Lines{"UPDTMSysInitPatchInfo(N): parameter error "});
}

// ---- Format ---------------------------------------------------------------------------------

TEST_F(MSys, FormatThenPartitionsThroughMtd0) {
    // 57 units, like the board, but split differently (5 and 7 instead of 4 and 8).
    const uint32_t units[kDevices] = {5, 7, 16, 24, 1, 2, 1, 1};
    // A null size list, or a count other than eight, is refused without touching the flash.
    EXPECT_EQ(UPDTMSysFormat(nullptr, 8), -1);
    EXPECT_EQ(UPDTMSysFormat(units, 7), -1);
    EXPECT_EQ(TakeLog(), (Lines{"UPDTMSysFormat(N): parameter error", "UPDTMSysFormat(N): parameter error"}));
    ExpectUnchanged();

    // A format fault surfaces as errno 5 and leaves both layout and bytes as they were.
    SetKernelState("fault.format.mtd0", "1");
    EXPECT_EQ(UPDTMSysFormat(units, 8), -1);
    EXPECT_EQ(TakeLog(), Lines{"UPDTMSysFormat(N): failed to format, errno = 5"});
    ExpectUnchanged();
    // Here the format step passes and the partition step fails. Only the layout is checked, since
    // the format had already run.
    SetKernelState("fault.partition.mtd0", "1");
    EXPECT_EQ(UPDTMSysFormat(units, 8), -1);
    EXPECT_EQ(TakeLog(), Lines{"UPDTMSysFormat(N): failed to partition, errno = 5"});
    EXPECT_EQ(Units(), OldUnits());

    // Success logs nothing. Every partition takes its new size and reads back fully erased (0xFF).
    ASSERT_EQ(UPDTMSysFormat(units, 8), 0);
    EXPECT_EQ(TakeLog(), Lines{});
    EXPECT_EQ(Units(), std::vector<uint32_t>(units, units + kDevices));
    for (int n = 0; n < kDevices; ++n)
        EXPECT_TRUE(SameBytes(ReadFile(Device(n)), std::string(units[n] * kUnit, '\xFF'))) << Device(n);
}

// ---- Write -----------------------------------------------------------------------------------

TEST_F(MSys, APlanThatFitsWritesOnlyTheRowsWithImages) {
    const std::vector<FisEntry> entries = Table();
    // 0x1F000 bytes is 7.75 units, so 8, which fits zImage's 8. vexacfg's 0x5000 needs 2 of its 2.
    // No row grows, so there is no re-partition.
    const std::string zImage = PutImage("zImage", 0x1F000, 1);
    const std::string vexacfg = PutImage("vexacfg", 0x5000, 2);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    TakeLog();
    flashtest::ProgressRecorder progress;
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(entries.data(), kDevices, &repartitioned), 0);
    EXPECT_EQ(repartitioned, 0);
    // Progress is 65 + 5 × the row's index for each row written: zImage (1) gives 70 and vexacfg
    // (5) gives 90.
    EXPECT_EQ(progress.Take(), (Lines{"P:70", "P:90"}));
    // Rows with an image are copied whole with dd in 16384-byte blocks. Every other row only logs
    // a skip.
    EXPECT_EQ(TakeLog(),
              (Lines{"UPDTMSysDoPatch: skip updating [RedBoot]",
                     "szCmd=[/bin/dd if=\"" + work_ + "/zImage\" of=\"/dev/mtd1\" bs=16384]",
                     "UPDTMSysDoPatch: Finish updating [zImage]", "UPDTMSysDoPatch: skip updating [rd.gz]",
                     "UPDTMSysDoPatch: skip updating [AllLib.tgz]", "UPDTMSysDoPatch: skip updating [vendor]",
                     "szCmd=[/bin/dd if=\"" + work_ + "/vexacfg\" of=\"/dev/mtd5\" bs=16384]",
                     "UPDTMSysDoPatch: Finish updating [vexacfg]", "UPDTMSysDoPatch: skip updating [RedBoot Config]",
                     "UPDTMSysDoPatch: skip updating [FIS Directory]"}));
    // The image replaces the start of the partition; no format, no erase.
    EXPECT_EQ(Units(), OldUnits());
    // Without an erase, the bytes past the image keep the partition's old content.
    EXPECT_TRUE(SameBytes(ReadFile(Device(1)), zImage + Pristine(1).substr(zImage.size())));
    EXPECT_TRUE(SameBytes(ReadFile(Device(5)), vexacfg + Pristine(5).substr(vexacfg.size())));
    // Rows without an image keep every byte.
    for (int n : {0, 2, 3, 4, 6, 7}) EXPECT_TRUE(SameBytes(ReadFile(Device(n)), Pristine(n))) << Device(n);
}

TEST_F(MSys, ARowThatNeedsAUnitRepartitionsAndWritesEveryPartition) {
    const std::vector<FisEntry> entries = Table();
    Backup(entries);
    // zImage needs 9 units; rd.gz, without an image, has the most to spare
    // (4 of its 16 units hold no data) and gives one.
    const std::string zImage = PutImage("zImage", 8 * kUnit + 1, 1);
    // 20 units fit AllLib.tgz's 24, so only zImage needs more room.
    const std::string allLib = PutImage("AllLib.tgz", 20 * kUnit, 2);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    TakeLog();
    flashtest::ProgressRecorder progress;
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(entries.data(), kDevices, &repartitioned), 0);
    // The out-parameter reports that this call re-partitioned.
    EXPECT_EQ(repartitioned, 1);
    // All eight rows are written, so progress runs 65 to 100 in steps of 5.
    EXPECT_EQ(progress.Take(), (Lines{"P:65", "P:70", "P:75", "P:80", "P:85", "P:90", "P:95", "P:100"}));
    const std::string backup = work_ + "/b@ckup/mtd_";
    EXPECT_EQ(TakeLog(), (Lines{"UPDTMSysDoPatch(N): NEED RE-PARTITION!!",
                                "szCmd=[/bin/dd if=\"" + backup + "RedBoot\" of=\"/dev/mtd0\" bs=16384]",
                                "UPDTMSysDoPatch: Finish updating [RedBoot]",
                                "szCmd=[/bin/dd if=\"" + work_ + "/zImage\" of=\"/dev/mtd1\" bs=16384]",
                                "UPDTMSysDoPatch: Finish updating [zImage]",
                                // Only what fits of the copy: erased flash is cut off.
                                "szCmd=[/bin/dd if=\"" + backup + "rd.gz\" of=\"/dev/mtd2\" bs=16384 count=15]",
                                "UPDTMSysDoPatch: Finish updating [rd.gz]",
                                "szCmd=[/bin/dd if=\"" + work_ + "/AllLib.tgz\" of=\"/dev/mtd3\" bs=16384]",
                                "UPDTMSysDoPatch: Finish updating [AllLib.tgz]",
                                "szCmd=[/bin/dd if=\"" + backup + "vendor\" of=\"/dev/mtd4\" bs=16384]",
                                "UPDTMSysDoPatch: Finish updating [vendor]",
                                "szCmd=[/bin/dd if=\"" + backup + "vexacfg\" of=\"/dev/mtd5\" bs=16384]",
                                "UPDTMSysDoPatch: Finish updating [vexacfg]",
                                "szCmd=[/bin/dd if=\"" + backup + "RedBoot Config\" of=\"/dev/mtd6\" bs=16384]",
                                "UPDTMSysDoPatch: Finish updating [RedBoot Config]",
                                "szCmd=[/bin/dd if=\"" + backup + "FIS Directory\" of=\"/dev/mtd7\" bs=16384]",
                                "UPDTMSysDoPatch: Finish updating [FIS Directory]"}));
    // zImage gains the unit that rd.gz gives; the total stays 57.
    EXPECT_EQ(Units(), (std::vector<uint32_t>{4, 9, 15, 24, 1, 2, 1, 1}));
    EXPECT_TRUE(SameBytes(ReadFile(Device(1)), zImage + std::string(9 * kUnit - zImage.size(), '\xFF')));
    // The 16-unit backup of rd.gz is cut to 15 units by count=15. The unit lost is erased flash,
    // so nothing of its data is lost.
    EXPECT_TRUE(SameBytes(ReadFile(Device(2)), Pristine(2).substr(0, 15 * kUnit)));
    // The format erased AllLib.tgz's partition, so the 4 units past its image read as 0xFF.
    EXPECT_TRUE(SameBytes(ReadFile(Device(3)), allLib + std::string(4 * kUnit, '\xFF')));
    // Rows restored from their copies read back as the board's bytes.
    for (int n : {0, 4, 5, 6, 7}) EXPECT_TRUE(SameBytes(ReadFile(Device(n)), Pristine(n))) << Device(n);
}

TEST_F(MSys, APartitionOfOneByteMoreThanKUnitsGetsKPlusOne) {
    std::vector<FisEntry> entries = Table();
    Backup(entries);
    // rd.gz's size as a table might give it: a byte past 16 units.
    entries[2].ulSize = 16 * kUnit + 1;
    // A 9-unit zImage needs one unit more than its 8-unit partition.
    PutImage("zImage", 9 * kUnit, 1);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(entries.data(), kDevices, &repartitioned), 0);
    TakeLog();
    // zImage's ninth unit comes from AllLib.tgz; 16 units and a byte make
    // 17, exactly 16 units stay 16 (rd.gz before, the table's others).
    EXPECT_EQ(Units(), (std::vector<uint32_t>{4, 9, 17, 23, 1, 2, 1, 1}));
    // The 16-unit copy fills rd.gz, and its 17th unit stays erased.
    EXPECT_TRUE(SameBytes(ReadFile(Device(2)), Pristine(2) + std::string(kUnit, '\xFF')));
    // The rollback's list from the same entries.
    ASSERT_EQ(UPDTMSysRollBack(entries.data(), kDevices, repartitioned), 0);
    TakeLog();
    // The rollback takes zImage and AllLib.tgz back to 8 and 24. rd.gz stays at 17 because its
    // size comes from the same changed entry, rounded up the same way.
    EXPECT_EQ(Units(), (std::vector<uint32_t>{4, 8, 17, 24, 1, 2, 1, 1}));
}

TEST_F(MSys, APlanThatCannotBeCarriedOutIsRefusedBeforeTheFormat) {
    // arrange prepares the images, the backups and the entries for one case. log holds only the
    // lines after the re-partition notice, which every case shares.
    struct Case {
        const char *name;
        std::function<void(std::vector<FisEntry> &)> arrange;
        Lines log; // after "NEED RE-PARTITION!!"
    };
    // This literal path, and the one in the first case's message, assume FreshWorkDir's directory
    // is /tmp/flashwork.
    const std::string backup = "/tmp/flashwork/b@ckup/mtd_";
    const std::vector<Case> cases = {
        {"a group update without every image",
         [&](std::vector<FisEntry> &) {
             // A group update needs every row's image. With only zImage present, one line reports
             // the first missing file, RedBoot.msys, and nothing more.
             gUpdate.fGroupUpdate = true;
             PutImage("zImage", 9 * kUnit, 1);
         },
         {"UPDTMSysDoPatch(N): failed to update. [/tmp/flashwork/RedBoot.msys] does not exist"}},
        {"a copy that would lose more than erased flash",
         [&](std::vector<FisEntry> &entries) {
             // rd.gz gives a unit, but its last unit holds data.
             int fd = open(Device(2).c_str(), O_WRONLY | O_CLOEXEC);
             // Ten bytes end exactly at rd.gz's 16th unit, so that unit holds data. Backup runs
             // after this, so the 262144-byte copy includes them and cannot shrink to 15 units.
             ASSERT_EQ(pwrite(fd, "0123456789", 10, 16 * kUnit - 10), 10);
             close(fd);
             Backup(entries);
             PutImage("zImage", 9 * kUnit, 1);
             PutImage("AllLib.tgz", 20 * kUnit, 2);
         },
         {"UPDTMSysDoPatch(N): the backup copy of [rd.gz] (262144 bytes) does not fit its 15 units",
          "UPDTMSysDoPatch(N): the plan cannot be written; the flash is left as it is"}},
        {"a partition without an image nor a backup copy",
         [&](std::vector<FisEntry> &) { PutImage("zImage", 9 * kUnit, 1); },
         {"UPDTMSysDoPatch(N): partition [RedBoot] has neither an image nor a backup copy [" + backup + "RedBoot]",
          "UPDTMSysDoPatch(N): partition [rd.gz] has neither an image nor a backup copy [" + backup + "rd.gz]",
          "UPDTMSysDoPatch(N): partition [AllLib.tgz] has neither an image nor a backup copy [" + backup +
              "AllLib.tgz]",
          "UPDTMSysDoPatch(N): partition [vendor] has neither an image nor a backup copy [" + backup + "vendor]",
          "UPDTMSysDoPatch(N): partition [vexacfg] has neither an image nor a backup copy [" + backup + "vexacfg]",
          "UPDTMSysDoPatch(N): partition [RedBoot Config] has neither an image nor a backup copy [" + backup +
              "RedBoot Config]",
          "UPDTMSysDoPatch(N): partition [FIS Directory] has neither an image nor a backup copy [" + backup +
              "FIS Directory]",
          "UPDTMSysDoPatch(N): the plan cannot be written; the flash is left as it is"}},
        {"more units than the flash has",
         [&](std::vector<FisEntry> &entries) {
             gUpdate.fGroupUpdate = true;
             // The table's sizes add to 4+8+16+935+1+2+1+1 = 968 units. Planning still accepts it
             // because it counts data lengths, not partition sizes; the write refuses.
             for (const auto &row : kRows) PutImage(row.file, kUnit, 3);
             PutImage("zImage", 9 * kUnit, 1);
             entries[3].ulSize = 935 * kUnit;
         },
         {"UPDTMSysDoPatch(N): the partitions would take 968 units of 967",
          "UPDTMSysDoPatch(N): the plan cannot be written; the flash is left as it is"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs between its own SetUp and TearDown, so it gets a fresh work directory and
        // starts on the board's bytes and layout. The fixture's own calls still wrap the whole
        // test.
        SetUp();
        std::vector<FisEntry> entries = Table();
        c.arrange(entries);
        // Taken after arrange, because the second case writes into mtd2 on purpose and that write
        // must not count as a change.
        const std::vector<std::string> before = [] {
            std::vector<std::string> bytes;
            for (int n = 0; n < kDevices; ++n) bytes.push_back(ReadFile(Device(n)));
            return bytes;
        }();
        ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
        TakeLog();
        // MSysRun carries the write's result flags. repartitioned stays 0 and touched stays false
        // when the plan is refused before the flash is changed.
        MSysRun run;
        EXPECT_EQ(UPDTMSysWritePlan(entries.data(), kDevices, run), -1);
        EXPECT_EQ(run.repartitioned, 0);
        EXPECT_FALSE(run.touched);
        // Every refusal comes after the re-partition notice and before any format, so layout and
        // bytes match the snapshot.
        Lines expected = {"UPDTMSysDoPatch(N): NEED RE-PARTITION!!"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(TakeLog(), expected);
        EXPECT_EQ(Units(), OldUnits());
        for (int n = 0; n < kDevices; ++n)
            EXPECT_TRUE(SameBytes(ReadFile(Device(n)), before[static_cast<size_t>(n)])) << Device(n);
        TearDown();
    }
}

TEST_F(MSys, AResumedUpdatePutsBackWhatTheInterruptedRunLeft) {
    const std::vector<FisEntry> entries = Table();
    Backup(entries);
    const std::string vexacfg = PutImage("vexacfg", 0x5000, 2);
    // Same 57 units, with zImage at 9 and AllLib.tgz at 23.
    const uint32_t units[kDevices] = {4, 9, 16, 23, 1, 2, 1, 1};
    // The interrupted run had re-partitioned the flash for a package that
    // needed it; the plan of this one does not: the flash is made again
    // with the plan's sizes and every partition written.
    ASSERT_EQ(UPDTMSysFormat(units, kDevices), 0);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    TakeLog();
    MSysRun run;
    // resumed makes the write compare the partitions on the flash with the plan before it writes.
    run.resumed = true;
    ASSERT_EQ(UPDTMSysWritePlan(entries.data(), kDevices, run), 0);
    // The plan itself needs no re-partition, yet one is done because the layout left behind
    // differs.
    EXPECT_EQ(run.repartitioned, 1);
    Lines log = TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "UPDTMSysDoPatch(N): the partitions are not those of the plan: re-partition");
    // After the format, every partition is written back: from its copy (pristine bytes), or for
    // vexacfg from its image followed by erased flash.
    std::vector<std::string> expected = *pristine_;
    expected[5] = vexacfg + std::string(2 * kUnit - vexacfg.size(), '\xFF');
    EXPECT_EQ(Units(), OldUnits());
    for (int n = 0; n < kDevices; ++n)
        EXPECT_TRUE(SameBytes(ReadFile(Device(n)), expected[static_cast<size_t>(n)])) << Device(n);

    // With the plan's partitions: the rows with images, and a partition
    // without one that no longer holds its copy.
    WriteFile("/tmp/junk", Bytes(kUnit, 7));
    // One unit of junk overwrites the start of RedBoot Config's partition.
    ASSERT_EQ(std::system("/bin/dd if=/tmp/junk of=/dev/mtd6 2>/dev/null"), 0);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    TakeLog();
    // A fresh MSysRun, so no flag from the first run carries over.
    run = MSysRun();
    run.resumed = true;
    ASSERT_EQ(UPDTMSysWritePlan(entries.data(), kDevices, run), 0);
    EXPECT_EQ(run.repartitioned, 0);
    log = TakeLog();
    // Exactly two copies run: vexacfg's image and RedBoot Config's backup. Partitions that still
    // hold their copy are not written again.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &line) { return line.starts_with("szCmd="); }),
              2);
    EXPECT_TRUE(std::find(log.begin(), log.end(),
                          "szCmd=[/bin/dd if=\"" + work_ + "/b@ckup/mtd_RedBoot Config\" of=\"/dev/mtd6\" bs=16384]") !=
                log.end());
    for (int n = 0; n < kDevices; ++n)
        EXPECT_TRUE(SameBytes(ReadFile(Device(n)), expected[static_cast<size_t>(n)])) << Device(n);
}

TEST_F(MSys, AResumedRepartitioningPlanFormatsOnlyWhenThePartitionsAreNotThePlans) {
    const std::vector<FisEntry> entries = Table();
    Backup(entries);
    // zImage needs a ninth unit, which rd.gz gives (as above).
    const std::string zImage = PutImage("zImage", 8 * kUnit + 1, 1);
    const std::string allLib = PutImage("AllLib.tgz", 20 * kUnit, 2);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    // The first run, not resumed, re-partitions to {4, 9, 15, 24, 1, 2, 1, 1}, as in the
    // re-partition test.
    MSysRun first;
    ASSERT_EQ(UPDTMSysWritePlan(entries.data(), kDevices, first), 0);
    ASSERT_EQ(first.repartitioned, 1);
    TakeLog();
    std::vector<std::string> expected;
    // The finished run's bytes are what the resumed run must reproduce.
    for (int n = 0; n < kDevices; ++n) expected.push_back(ReadFile(Device(n)));
    // The interrupted run had made the plan's partitions and written the
    // boot loader; it was cut in vendor's copy.
    WriteFile("/tmp/junk", Bytes(100, 7));
    // 100 junk bytes spoil the start of vendor's partition.
    ASSERT_EQ(std::system("/bin/dd if=/tmp/junk of=/dev/mtd4 2>/dev/null"), 0);

    // The resumed run plans from the saved table again; a format would
    // fail, and would erase what is written.
    SetKernelState("fault.format.mtd0", "1");
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    TakeLog();
    MSysRun run;
    run.resumed = true;
    ASSERT_EQ(UPDTMSysWritePlan(entries.data(), kDevices, run), 0);
    EXPECT_EQ(run.repartitioned, 0);
    // No format happens, but devices are written.
    EXPECT_TRUE(run.touched);
    const Lines log = TakeLog();
    ASSERT_GE(log.size(), 2u);
    // Only the second line is checked here; the first is the plan's own notice.
    EXPECT_EQ(log[1], "UPDTMSysDoPatch(N): the partitions are those of the plan already: no format");
    // The rows with images and the copy cut short are written again; the
    // boot loader is left alone.
    Lines written;
    // Keeps only the device part of each dd command, so the check does not depend on the work
    // directory.
    for (const auto &line : log)
        if (line.starts_with("szCmd=")) written.push_back(line.substr(line.find("of=")));
    // mtd1 to mtd4 are written, with rd.gz's copy still cut to 15 units. mtd0 and mtd5 to mtd7 are
    // not written.
    EXPECT_EQ(written, (Lines{"of=\"/dev/mtd1\" bs=16384]", "of=\"/dev/mtd2\" bs=16384 count=15]",
                              "of=\"/dev/mtd3\" bs=16384]", "of=\"/dev/mtd4\" bs=16384]"}));
    // The layout of the first run is kept; the format fault was never reached.
    EXPECT_EQ(Units(), (std::vector<uint32_t>{4, 9, 15, 24, 1, 2, 1, 1}));
    for (int n = 0; n < kDevices; ++n)
        EXPECT_TRUE(SameBytes(ReadFile(Device(n)), expected[static_cast<size_t>(n)])) << Device(n);
}

TEST_F(MSys, PartitionsNotKnownToBeAListAreMadeAgainBeforeTheyAreRelied) {
    const std::vector<FisEntry> entries = Table();
    Backup(entries);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    TakeLog();
    const std::vector<uint32_t> old = OldUnits();
    // The board's layout compared with itself.
    EXPECT_EQ(UPDTMSysCompareLayout(old.data()), MSysLayout::kSame);
    std::vector<uint32_t> other = old;
    // 15 + 25 keeps the total of 40, so the comparison goes partition by partition, not by total.
    other[2] = 15;
    other[3] = 25;
    EXPECT_EQ(UPDTMSysCompareLayout(other.data()), MSysLayout::kDifferent);

    // The driver cannot tell its partitions: the rollback does not copy the
    // backup into partitions of unknown sizes, it makes them first.
    const std::string unitSize = KernelState("flash.unit_size").value_or("");
    ASSERT_FALSE(unitSize.empty());
    // A unit size of "0" makes the driver unable to report its partitions.
    SetKernelState("flash.unit_size", "0");
    EXPECT_EQ(UPDTMSysCompareLayout(old.data()), MSysLayout::kUnreadable);
    TakeLog();
    // With flag 0 the rollback still tries to make the partitions first. The table read fails,
    // then the format fails, and it returns -1 without copying anything.
    EXPECT_EQ(UPDTMSysRollBack(entries.data(), kDevices, 0), -1);
    const Lines log = TakeLog();
    // Restored before the checks, so that later calls see a readable flash.
    SetKernelState("flash.unit_size", unitSize);
    EXPECT_EQ(log, (Lines{"UPDTMSysGetPartitionInfo(N): fail to get partition information, errno = 5",
                          "UPDTMSysFormat(N): failed to format, errno = 5", "UPDTMSysRollBack(N): fail to resize"}));
    // No copy ran, so layout and bytes are the board's.
    ExpectUnchanged();
}

// ---- Rollback --------------------------------------------------------------------------------

TEST_F(MSys, TheRollbackRewritesEveryPartitionFromTheBackup) {
    const std::vector<FisEntry> entries = Table();
    Backup(entries);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    TakeLog();
    // Without a re-partition, after writes into two partitions.
    WriteFile("/tmp/junk", Bytes(3 * kUnit, 7));
    // Three units of junk go into zImage's and AllLib.tgz's partitions.
    for (int n : {1, 3}) ASSERT_EQ(std::system(("/bin/dd if=/tmp/junk of=" + Device(n) + " 2>/dev/null").c_str()), 0);
    flashtest::ProgressRecorder progress;
    ASSERT_EQ(UPDTMSysRollBack(entries.data(), kDevices, 0), 0);
    // All eight partitions are rewritten, not only the two that were changed.
    EXPECT_EQ(progress.Take(), (Lines{"P:65", "P:70", "P:75", "P:80", "P:85", "P:90", "P:95", "P:100"}));
    Lines expected;
    // One dd command and one finish line per row, in partition order. Each copy is named after the
    // partition, not its image file.
    for (int n = 0; n < kDevices; ++n) {
        expected.push_back("UPDTMSysRollBack(N): command=[/bin/dd if=\"" + work_ + "/b@ckup/mtd_" + kRows[n].name +
                           "\" of=\"/dev/mtd" + std::to_string(n) + "\" bs=16384]");
        expected.push_back(std::string("UPDTMSysRollBack: Finish updating [") + kRows[n].name + "]");
    }
    EXPECT_EQ(TakeLog(), expected);
    ExpectUnchanged();

    // After a re-partition (by this run, or by an interrupted one that
    // left no flag): the old sizes first.
    for (int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        const uint32_t units[kDevices] = {4, 9, 15, 24, 1, 2, 1, 1};
        // Re-creates the re-partitioned flash before each rollback.
        ASSERT_EQ(UPDTMSysFormat(units, kDevices), 0);
        ASSERT_EQ(UPDTMSysRollBack(entries.data(), kDevices, flag), 0);
        TakeLog();
        ExpectUnchanged();
    }
}

TEST_F(MSys, TheRollbackRestoresWhatItCanAndReportsTheRest) {
    const std::vector<FisEntry> entries = Table();
    Backup(entries);
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), kDevices), 0);
    const uint32_t units[kDevices] = {4, 9, 15, 24, 1, 2, 1, 1};
    ASSERT_EQ(UPDTMSysFormat(units, kDevices), 0);
    TakeLog();
    // Writes to rd.gz's device fail from here on.
    SetKernelState("fault.write.mtd2", "1");
    // One failed copy makes the whole rollback return -1, but it still goes on to the next
    // partitions.
    EXPECT_EQ(UPDTMSysRollBack(entries.data(), kDevices, 1), -1);
    const Lines log = TakeLog();
    EXPECT_TRUE(std::find(log.begin(), log.end(),
                          "UPDTMSysRollBack(N): fail to restore [rd.gz]; the others are restored still") != log.end());
    // A failed copy never logs its finish line.
    EXPECT_EQ(std::count(log.begin(), log.end(), "UPDTMSysRollBack: Finish updating [rd.gz]"), 0);
    // The old layout is restored before the copies, so it holds despite the write fault.
    EXPECT_EQ(Units(), OldUnits());
    for (int n = 0; n < kDevices; ++n)
        if (n != 2) {
            // mtd2's bytes are not checked, because its copy failed.
            EXPECT_TRUE(SameBytes(ReadFile(Device(n)), Pristine(n))) << Device(n);
        }

    // A flash that cannot be formatted back is left as it is.
    ASSERT_EQ(UPDTMSysFormat(units, kDevices), 0);
    SetKernelState("fault.format.mtd0", "1");
    EXPECT_EQ(UPDTMSysRollBack(entries.data(), kDevices, 1), -1);
    // The format fails, so no copy is attempted and the error is logged once more as a failed
    // resize.
    EXPECT_EQ(TakeLog(), (Lines{"UPDTMSysFormat(N): failed to format, errno = 5", "UPDTMSysRollBack(N): fail to resize"}));
    // The flash keeps the layout it had before the rollback.
    EXPECT_EQ(Units(), (std::vector<uint32_t>(units, units + kDevices)));
}

} // namespace
