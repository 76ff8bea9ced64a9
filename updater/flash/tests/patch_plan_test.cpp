// The patch plan: the boards' tables, name lookups, the block arithmetic of
// the plan against FIS directories built in memory, the borrowing of erase
// blocks and the moves of the partitions that follow.
#include "flash_test_support.h"

#include <string>
#include <tuple>
#include <vector>

using boardtest::WriteFile;
using flashtest::Entry;
using flashtest::kBlock;
using flashtest::kFlashBase;
using flashtest::TakeLog;

namespace {

using Lines = std::vector<std::string>;

// Each test starts on the standard board's tables with a fresh work directory and an empty log, so
// every log check sees only the lines of its own test.
class PatchPlan : public ::testing::Test {
protected:
    void SetUp() override {
        UPDTSelectBoardTables(0);
        flashtest::FreshWorkDir();
        TakeLog();
    }
    // The plan build sets gEraseBlockSize and DonorsAndMovedRows sets it by hand, so it is cleared
    // here to keep one test's block size from reaching the next.
    void TearDown() override { gEraseBlockSize = 0; }

    // Only the file's length matters to the plan, so the image is that many 'x' bytes written
    // under the work directory.
    static void Image(const std::string &file, size_t bytes) {
        WriteFile(std::string(gUpdate.szWorkDir) + "/" + file, std::string(bytes, 'x'));
    }
};

// The fields of a plan row that the arithmetic sets.
using Row = std::tuple<uint32_t, uint32_t, uint32_t, int, int, bool>; // start, size, datalen, balance, ndelta, flag
// Packing the six fields the arithmetic sets into a tuple lets one EXPECT_EQ compare a whole row
// and print every field when it differs.
Row RowOf(const PATCHINFO &p) { return {p.start, p.size, p.datalen, p.balance, p.ndelta, p.fneedupdate}; }

TEST_F(PatchPlan, BoardTables) {
    const struct {
        int junior;
        const char *device;
        std::vector<std::tuple<std::string, std::string, std::string>> rows; // part, file, device
    } boards[] = {
        {0,
         "/dev/mtd7",
         {{"RedBoot", "RedBoot.msys", "/dev/mtd0"},
          {"zImage", "zImage", "/dev/mtd1"},
          {"rd.gz", "rd.bin", "/dev/mtd2"},
          {"AllLib.tgz", "AllLib.tgz", "/dev/mtd3"},
          {"vendor", "vendor", "/dev/mtd4"},
          {"vexacfg", "vexacfg", "/dev/mtd5"},
          {"RedBoot Config", "RedBoot Config", "/dev/mtd6"},
          {"FIS Directory", "FIS Directory", "/dev/mtd7"}}},
        {1,
         "/dev/mtd5",
         {{"RedBoot", "RedBoot.msys", "/dev/mtd0"},
          {"zImage", "zImage", "/dev/mtd1"},
          {"rd.gz", "rd.bin", "/dev/mtd2"},
          {"vendor", "vendor", "/dev/mtd3"},
          {"RedBoot Config", "RedBoot Config", "/dev/mtd4"},
          {"FIS Directory", "FIS Directory", "/dev/mtd5"}}},
    };
    for (const auto &board : boards) {
        SCOPED_TRACE(board.junior ? "junior" : "standard");
        // Numbers left over from an earlier plan are cleared.
        gPatchInfo[0].balance = -3;
        gPatchInfo[0].fneedupdate = true;
        UPDTSelectBoardTables(board.junior);
        EXPECT_STREQ(gszDevMtdPartition, board.device);
        ASSERT_EQ(gUpdate.nPartition, static_cast<int>(board.rows.size()));
        for (size_t i = 0; i < board.rows.size(); ++i) {
            const auto &[part, file, device] = board.rows[i];
            EXPECT_STREQ(gPatchInfo[i].part, part.c_str());
            EXPECT_STREQ(gPatchInfo[i].file, file.c_str());
            EXPECT_EQ(RowOf(gPatchInfo[i]), Row(0, 0, 0, 0, 0, false));
            EXPECT_STREQ(gPartitionMap[i].szName, part.c_str());
            EXPECT_STREQ(gPartitionMap[i].szDevice, device.c_str());
            // The device lookup must agree with the partition map, row by row.
            EXPECT_STREQ(SzUPDTGetDeviceByName(part.c_str()), device.c_str());
        }
        // Each table ends with a null row just past the board's last entry; code walking the
        // tables can stop there.
        EXPECT_EQ(gPatchInfo[board.rows.size()].part, nullptr);
        EXPECT_EQ(gPartitionMap[board.rows.size()].szName, nullptr);
        EXPECT_EQ(gPartitionMap[board.rows.size()].szDevice, nullptr);
        // The lookup ignores letter case, so "fis DIRECTORY" finds the board's directory device.
        EXPECT_STREQ(SzUPDTGetDeviceByName("fis DIRECTORY"), board.device);
    }
    // The loop's lookups log nothing of interest; draining the log here leaves only the failures
    // below.
    TakeLog();

    // The junior board has neither "AllLib.tgz" nor "vexacfg".
    EXPECT_EQ(SzUPDTGetDeviceByName("AllLib.tgz"), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName("vexacfg"), nullptr);
    // A null name is a parameter error, logged differently from an unknown name.
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
    EXPECT_EQ(TakeLog(), (Lines{"SzUPDTGetDeviceByName(N): unknown partition name [AllLib.tgz]",
                                "SzUPDTGetDeviceByName(N): unknown partition name [vexacfg]",
                                "SzUPDTGetDeviceByName(N): parameter error"}));
}

TEST_F(PatchPlan, NamesIgnoreLetterCase) {
    // "ZIMAGE" comes before "zImage", so a lookup that ignores letter case finds index 1 for
    // "zImage" and never reaches index 2.
    const std::vector<FisEntry> entries = {
        Entry("RedBoot", 0, 1, 1), Entry("ZIMAGE", 0, 1, 1), Entry("zImage", 0, 1, 1),
        Entry("sixteen-char-nam", 0, 1, 1), // fills the name field, no NUL
        Entry("rd.gz", 0, 1, 1),
    };
    const int count = static_cast<int>(entries.size());
    const struct {
        const char *name;
        int idx;
    } cases[] = {
        {"redboot", 0}, {"zImage", 1}, {"Sixteen-Char-Nam", 3}, {"RD.GZ", 4},
        {"zImag", -1},  {"sixteen-char-name", -1}, {"", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetIdxByName(c.name, entries.data(), count), c.idx);
        // Both lookups give the same index for every case, but the log below holds only
        // GetIdxByName's lines, so UPDTFindFisEntry misses without logging.
        EXPECT_EQ(UPDTFindFisEntry(c.name, entries.data(), count), c.idx);
    }
    // Only the entries counted are looked at.
    EXPECT_EQ(GetIdxByName("rd.gz", entries.data(), 4), -1);
    EXPECT_EQ(TakeLog(), (Lines{"GetIdxByName(N): unknown partition name [zImag]",
                                "GetIdxByName(N): unknown partition name [sixteen-char-name]",
                                "GetIdxByName(N): unknown partition name []",
                                "GetIdxByName(N): unknown partition name [rd.gz]"}));
    EXPECT_EQ(GetIdxByName(nullptr, entries.data(), count), -1);
    EXPECT_EQ(GetIdxByName("zImage", nullptr, count), -1);
    EXPECT_EQ(TakeLog(), (Lines{"GetIdxByName(N): parameter error", "GetIdxByName(N): parameter error"}));

    // Fixed names also match in any letter case.
    for (const char *fixed : {"vexacfg", "vendor", "RedBoot Config", "FIS Directory", "VENDOR", "fis directory"})
        EXPECT_EQ(UPDTIsFixedPartition(fixed), 1) << fixed;
    // "vendor2" is not fixed although it starts with "vendor": the comparison is on the whole
    // name. Empty and null names are movable, not errors.
    for (const char *movable : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor2", "", static_cast<const char *>(nullptr)})
        EXPECT_EQ(UPDTIsFixedPartition(movable), 0) << (movable ? movable : "null");
}

TEST_F(PatchPlan, BlocksNeededAndToSpare) {
    std::vector<FisEntry> entries = flashtest::StandardDirectory();
    // "REDBOOT CONFIG" has the same 14 letters as the name it replaces, so the terminator after it
    // stays and only the letter case changes.
    std::memcpy(entries[6].szName, "REDBOOT CONFIG", 14); // letter case of the directory's own
    Image("RedBoot.msys", 4 * kBlock);     // exactly 4 blocks
    Image("zImage", 16 * kBlock + 1);      // one byte more than 16
    Image("rd.bin", 0);                    // present but empty
    Image("vendor", 1);
    // Eight directory entries with 64 KiB erase blocks; 0 means the plan was built.
    ASSERT_EQ(UPDTBuildPatchPlan(entries.data(), 8, kBlock), 0);

    const uint32_t b = kBlock, base = kFlashBase;
    // Balance is the row's size in blocks minus the blocks its data needs. Example: zImage's image
    // of 16 blocks and 1 byte needs 17 blocks of its 16, so balance -1. The empty rd.bin needs 0
    // of 16, so 16. AllLib.tgz has no image, so the directory's 0x100000 bytes count as 16 of 20
    // blocks, balance 4.
    const Row expected[] = {
        {base, 4 * b, 4 * b, 0, 0, true},
        {base + 4 * b, 16 * b, 16 * b + 1, -1, 0, true},
        {base + 20 * b, 16 * b, 0, 16, 0, true},
        {base + 36 * b, 20 * b, 0x100000, 4, 0, false}, // the directory's data length
        {base + 56 * b, b, 1, 0, 0, true},
        {base + 57 * b, b, 0x8000, 0, 0, false},
        {base + 58 * b, b, 0x1000, 0, 0, false},
        {base + 59 * b, b, 0x800, 0, 0, false},
    };
    // Rows whose image is in the package are flagged for update; rows without one, fixed or not,
    // keep the directory's data length and are not flagged.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(RowOf(gPatchInfo[i]), expected[i]) << gPatchInfo[i].part;
    EXPECT_EQ(gEraseBlockSize, kBlock);
    // The span runs from zImage's start (base + 4 blocks) to the FIS directory's end (base + 60
    // blocks): 56 blocks, 0x380000 bytes, the "flashsize" of the first log line.
    EXPECT_EQ(gFlashSpan, 56 * kBlock); // from zImage to the end of the FIS directory
    EXPECT_EQ(UPDTAnyNegativeBalance(gPatchInfo, 8), 1);
    // Only the first count rows are checked: RedBoot alone has balance 0.
    EXPECT_EQ(UPDTAnyNegativeBalance(gPatchInfo, 1), 0);

    EXPECT_EQ(TakeLog(),
              (Lines{
                  "flashsize = 0x00380000, eraseblock = 0x00010000",
                  "PATCHINFO: part[RedBoot] file[RedBoot.msys] start = [0xFFC40000] size[0x262144] "
                  "datalen=[0x00040000] nblock[4] balance[0] fneedupdate[1]",
                  "PATCHINFO: part[zImage] file[zImage] start = [0xFFC80000] size[0x1048576] "
                  "datalen=[0x00100001] nblock[17] balance[-1] fneedupdate[1]",
                  "PATCHINFO: part[rd.gz] file[rd.bin] start = [0xFFD80000] size[0x1048576] "
                  "datalen=[0x00000000] nblock[0] balance[16] fneedupdate[1]",
                  "UPDTInitPatchInfo(N): file [AllLib.tgz] not included in the patch package ",
                  "PATCHINFO: part[AllLib.tgz] file[AllLib.tgz] start = [0xFFE80000] size[0x1310720] "
                  "datalen=[0x00100000] nblock[16] balance[4] fneedupdate[0]",
                  "PATCHINFO: part[vendor] file[vendor] start = [0xFFFC0000] size[0x65536] "
                  "datalen=[0x00000001] nblock[1] balance[0] fneedupdate[1]",
                  "UPDTInitPatchInfo(N): file [vexacfg] not included in the patch package ",
                  "PATCHINFO: part[vexacfg] file[vexacfg] start = [0xFFFD0000] size[0x65536] "
                  "datalen=[0x00008000] nblock[1] balance[0] fneedupdate[0]",
                  "UPDTInitPatchInfo(N): file [RedBoot Config] not included in the patch package ",
                  "PATCHINFO: part[RedBoot Config] file[RedBoot Config] start = [0xFFFE0000] size[0x65536] "
                  "datalen=[0x00001000] nblock[1] balance[0] fneedupdate[0]",
                  "UPDTInitPatchInfo(N): file [FIS Directory] not included in the patch package ",
                  "PATCHINFO: part[FIS Directory] file[FIS Directory] start = [0xFFFF0000] size[0x65536] "
                  "datalen=[0x00000800] nblock[1] balance[0] fneedupdate[0]",
              }));
}

TEST_F(PatchPlan, AllImagesTogetherMustFitTheFlash) {
    const std::vector<FisEntry> entries = flashtest::StandardDirectory();
    // Without images the rows take 48 blocks of the 56; an AllLib.tgz of 24
    // blocks fills the flash exactly, one byte more does not fit.
    Image("AllLib.tgz", 24 * kBlock);
    // 48 - 16 + 24 = 56 blocks, exactly the span, so the build succeeds and AllLib.tgz's balance
    // is 20 - 24 = -4.
    EXPECT_EQ(UPDTBuildPatchPlan(entries.data(), 8, kBlock), 0);
    EXPECT_EQ(gPatchInfo[3].balance, -4);
    TakeLog();

    // One byte more needs a 25th block: 48 - 16 + 25 = 57 blocks, more than the 56 of the span,
    // which the failure line reports as the total.
    Image("AllLib.tgz", 24 * kBlock + 1);
    EXPECT_EQ(UPDTBuildPatchPlan(entries.data(), 8, kBlock), -1);
    const Lines log = TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "UPDTInitPatchInfo(N): the binary size exceeds flash size limit(total = 57)");
}

TEST_F(PatchPlan, DirectoriesThePlanCannotUse) {
    const std::vector<FisEntry> standard = flashtest::StandardDirectory();
    // Each case is the standard directory with one entry swapped, so a failure can be traced to
    // that entry alone.
    auto with = [&](int idx, FisEntry entry) {
        std::vector<FisEntry> entries = standard;
        entries[static_cast<size_t>(idx)] = entry;
        return entries;
    };
    // Every case after the first ends with this line.
    const std::string spanLine = "UPDTInitPatchInfo(N): flashsize == 0";
    const struct {
        const char *name;
        std::vector<FisEntry> entries;
        uint32_t eraseBlockSize;
        Lines logged;
    } cases[] = {
        {"no erase block size", standard, 0, {"UPDTInitPatchInfo(N): gEraseBlockSize == 0"}},
        // Counted from address 0, the span ends past the top of the
        // address space.
        {"no kernel entry", with(1, Entry("kernel", 0, kBlock, 0)), kBlock, {spanLine}},
        {"no FIS directory entry",
         with(7, Entry("FIS Dir", 0xFFFF0000, kBlock, 0)),
         kBlock,
         {"UPDTInitPatchInfo(N): ulAddrMtd7 = 0, ulAddrMtd0 = ffc80000, ulSizeMtd7 = 0", spanLine}},
        {"FIS directory of size 0",
         with(7, Entry("FIS Directory", 0xFFFF0000, 0, 0)),
         kBlock,
         {"UPDTInitPatchInfo(N): ulAddrMtd7 = ffff0000, ulAddrMtd0 = ffc80000, ulSizeMtd7 = 0", spanLine}},
        {"kernel after the FIS directory",
         with(1, Entry("zImage", 0xFFFF0000, kBlock, 0)),
         kBlock,
         {"UPDTInitPatchInfo(N): ulAddrMtd7 = ffff0000, ulAddrMtd0 = ffff0000, ulSizeMtd7 = 10000", spanLine}},
        {"span that wraps to 0", with(7, Entry("FIS Directory", 0xFFC90000, 0xFFFF0000u, 0)), kBlock, {spanLine}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UPDTBuildPatchPlan(c.entries.data(), 8, c.eraseBlockSize), -1);
        EXPECT_EQ(TakeLog(), c.logged);
    }

    // A null directory and a zero count are both parameter errors, each logged with a trailing
    // space.
    EXPECT_EQ(UPDTBuildPatchPlan(nullptr, 8, kBlock), -1);
    EXPECT_EQ(UPDTInitPatchInfo(standard.data(), 0), -1);
    EXPECT_EQ(TakeLog(), (Lines{"UPDTInitPatchInfo(N): parameter error ", "UPDTInitPatchInfo(N): parameter error "}));

    // A directory without a row of the board's map.
    UPDTSelectBoardTables(1);
    // The junior board's table puts "vendor" at row 3. This directory has no "vendor", so the name
    // lookup fails first and the plan then names that row.
    std::vector<FisEntry> junior = {
        Entry("RedBoot", 0xFFF00000, 0x40000, 0x3A448), Entry("zImage", 0xFFE00000, 0xD0000, 0xC5EDA),
        Entry("rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C),   Entry("RedBoot Config", 0xFFEE0000, 0x10000, 0x10000),
        Entry("FIS Directory", 0xFFFF0000, 0x10000, 0x600),
    };
    EXPECT_EQ(UPDTBuildPatchPlan(junior.data(), 5, kBlock), -1);
    Lines log = TakeLog();
    // Only the last two lines are checked; the rows before the failing one log their own lines.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"GetIdxByName(N): unknown partition name [vendor]",
                                                      "UPDTInitPatchInfo(N): get idx of partition 3 [vendor] fail"}));
}

// ---- Borrowing erase blocks ------------------------------------------------------

// A standard plan with the given balances, laid out in table order with
// each row's size in blocks.
void Plan(const int (&blocks)[8], const int (&balance)[8]) {
    // Reselecting the board clears every row's numbers. Each row then starts where the one before
    // ends, so the rows cover base to base + 60 blocks with no gap.
    UPDTSelectBoardTables(0);
    uint32_t address = kFlashBase;
    for (int i = 0; i < 8; ++i) {
        gPatchInfo[i].start = address;
        gPatchInfo[i].size = static_cast<uint32_t>(blocks[i]) * kBlock;
        gPatchInfo[i].balance = balance[i];
        address += gPatchInfo[i].size;
    }
}

TEST_F(PatchPlan, DonorsAndMovedRows) {
    // No plan is built in this test, so the erase block size a build would set is set by hand.
    gEraseBlockSize = kBlock;
    const uint32_t b = kBlock, base = kFlashBase;
    const int sizes[8] = {4, 16, 16, 20, 1, 1, 1, 1};
    struct Case {
        const char *name;
        int balance[8];
        int result;
        std::vector<Row> rows; // start, size, datalen, balance, ndelta, flag
    };
    // A row with a negative balance takes blocks from the movable row with the most to spare; the
    // rows between the two move so that no gap or overlap is left. Example, case 1: zImage grows
    // to 17 blocks in place, rd.gz starts one block later, and AllLib.tgz starts two blocks later
    // with 18 blocks.
    const Case cases[] = {
        {"two needy rows, one donor with two blocks to spare after them",
         {0, -1, -1, 2, 9, 9, 9, 9},
         0,
         {{base, 4 * b, 0, 0, 0, false},
          {base + 4 * b, 17 * b, 0, 0, 1, true},   // grows in place
          {base + 21 * b, 17 * b, 0, 0, 1, true},  // moves one block and grows
          {base + 38 * b, 18 * b, 0, 0, -2, true}, // moves two blocks, shrinks by two
          {base + 56 * b, b, 0, 9, 0, false},      // fixed rows neither give nor move
          {base + 57 * b, b, 0, 9, 0, false},
          {base + 58 * b, b, 0, 9, 0, false},
          {base + 59 * b, b, 0, 9, 0, false}}},
        {"a donor before the needy row shrinks without moving",
         {3, 0, -1, 1, 0, 0, 0, 0},
         0,
         {{base, 3 * b, 0, 2, -1, true},
          {base + 3 * b, 16 * b, 0, 0, 0, true}, // moved down one block
          {base + 19 * b, 17 * b, 0, 0, 1, true},
          {base + 36 * b, 20 * b, 0, 1, 0, false},
          {base + 56 * b, b, 0, 0, 0, false},
          {base + 57 * b, b, 0, 0, 0, false},
          {base + 58 * b, b, 0, 0, 0, false},
          {base + 59 * b, b, 0, 0, 0, false}}},
        {"equal balances: the first of them gives",
         {0, 2, -1, 2, 0, 0, 0, 0},
         0,
         {{base, 4 * b, 0, 0, 0, false},
          {base + 4 * b, 15 * b, 0, 1, -1, true},
          {base + 19 * b, 17 * b, 0, 0, 1, true},
          {base + 36 * b, 20 * b, 0, 2, 0, false},
          {base + 56 * b, b, 0, 0, 0, false},
          {base + 57 * b, b, 0, 0, 0, false},
          {base + 58 * b, b, 0, 0, 0, false},
          {base + 59 * b, b, 0, 0, 0, false}}},
        {"a fixed row is served but never moves",
         {0, 0, 0, 1, -1, 0, 0, 0},
         0,
         {{base, 4 * b, 0, 0, 0, false},
          {base + 4 * b, 16 * b, 0, 0, 0, false},
          {base + 20 * b, 16 * b, 0, 0, 0, false},
          {base + 36 * b, 19 * b, 0, 0, -1, true},
          {base + 56 * b, b, 0, 0, 1, false},
          {base + 57 * b, b, 0, 0, 0, false},
          {base + 58 * b, b, 0, 0, 0, false},
          {base + 59 * b, b, 0, 0, 0, false}}},
    };
    // RedBoot (balance 3) gives before AllLib.tgz (balance 1) in case 2. In case 4 the fixed row
    // vendor is served: its balance rises to 0, but its size stays one block and it is not
    // flagged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Plan(sizes, c.balance);
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, 8), c.result);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(RowOf(gPatchInfo[i]), c.rows[static_cast<size_t>(i)]) << gPatchInfo[i].part;
        // After a successful resize no row is short of blocks.
        EXPECT_EQ(UPDTAnyNegativeBalance(gPatchInfo, 8), 0);
        EXPECT_EQ(TakeLog(), Lines{});
    }

    // A third needy row finds no block left; nothing is moved.
    const Case failing[] = {
        {"three needy rows, two blocks to spare", {-1, -1, -1, 2, 9, 9, 9, 9}, -1, {}},
        {"only fixed rows have blocks to spare", {0, -1, 0, 0, 9, 9, 9, 9}, -1, {}},
    };
    for (const Case &c : failing) {
        SCOPED_TRACE(c.name);
        Plan(sizes, c.balance);
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, 8), -1);
        EXPECT_EQ(TakeLog(), Lines{"ErrUPDTAdjustPartitionSize(N): negative balance"});
        // On failure the plan is left as Plan laid it out: no row flagged and AllLib.tgz still at
        // base + 36 blocks.
        for (int i = 0; i < 8; ++i) EXPECT_FALSE(gPatchInfo[i].fneedupdate);
        EXPECT_EQ(gPatchInfo[3].start, base + 36 * b);
    }
}

TEST_F(PatchPlan, PartitionsMoveWithoutCoveringEachOther) {
    using Ranges = std::vector<FlashRange>;
    const struct {
        const char *name;
        Ranges from, to;
        std::vector<int> order;
    } cases[] = {
        {"rows grow into space a later row gives up", {{0, 2}, {2, 2}, {4, 4}}, {{0, 3}, {3, 2}, {5, 3}}, {2, 1, 0}},
        {"and back again", {{0, 3}, {3, 2}, {5, 3}}, {{0, 2}, {2, 2}, {4, 4}}, {0, 1, 2}},
        {"a donor before the needy row", {{0, 3}, {3, 2}, {5, 2}}, {{0, 2}, {2, 2}, {4, 3}}, {0, 1, 2}},
        {"unchanged rows", {{0, 2}, {2, 2}}, {{0, 2}, {2, 2}}, {0, 1}},
        {"two rows that trade places: table order", {{0, 2}, {2, 2}}, {{2, 2}, {0, 2}}, {0, 1}},
        {"nothing to move", {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Slots start at -1, so any slot the call leaves unfilled shows in the comparison.
        std::vector<int> order(c.from.size(), -1);
        UPDTOrderRangeMoves(c.from.data(), c.to.data(), static_cast<int>(c.from.size()), order.data());
        EXPECT_EQ(order, c.order);
    }
}

// ---- The check of a whole plan ----------------------------------------------------

TEST_F(PatchPlan, EveryRowToBeWrittenNeedsAnImageThatFits) {
    // The standard directory of 64 KiB blocks spares 3 blocks in zImage, 5
    // in rd.gz and 4 in AllLib.tgz; a row that misses a block takes it
    // from the movable row with the most to spare, and the rows between
    // move. A row the resize flags is written with its image, so the plan
    // is refused, before anything changes, when one has none or one does
    // not fit.
    const std::string noImage = "UPDTDoPatch(N): plan row [";
    // Every failing case ends with this line, after the lines of each failing row, so all of the
    // plan's faults are reported together.
    const std::string refused = "UPDTDoPatch(N): the plan cannot be written; the flash is left as it is";
    const struct {
        const char *name;
        std::vector<std::pair<std::string, size_t>> images;
        uint32_t redBootData; // bytes of the old boot loader image
        Lines logged;
    } cases[] = {
        {"every row written has its image, and it fits",
         {{"zImage", 17 * kBlock}, {"rd.bin", 10 * kBlock}, {"AllLib.tgz", 19 * kBlock}},
         0x3A448,
         {}},
        {"a donor without its image",
         {{"zImage", 17 * kBlock}},
         0x3A448,
         {noImage + "rd.gz] has no image [rd.bin] in the package", refused}},
        {"a row moved without its image",
         {{"zImage", 17 * kBlock}, {"AllLib.tgz", 10 * kBlock}},
         0x3A448,
         {noImage + "rd.gz] has no image [rd.bin] in the package", refused}},
        {"the boot loader as donor without its image",
         {{"zImage", 17 * kBlock}, {"rd.bin", 16 * kBlock}, {"AllLib.tgz", 18 * kBlock}},
         0x10000,
         {noImage + "RedBoot] has no image [RedBoot.msys] in the package", refused}},
        {"a fixed row given a block it cannot use, a donor and a moved row without images",
         {{"vexacfg", kBlock + kBlock / 2}},
         0x3A448,
         {noImage + "rd.gz] has no image [rd.bin] in the package",
          noImage + "AllLib.tgz] has no image [AllLib.tgz] in the package",
          noImage + "vexacfg] image [vexacfg] of 0x00018000 bytes does not fit its size 0x00010000", refused}},
        {"a fixed row given a block it cannot use",
         {{"vexacfg", kBlock + 1}, {"AllLib.tgz", 10 * kBlock}},
         0x3A448,
         {noImage + "vexacfg] image [vexacfg] of 0x00010001 bytes does not fit its size 0x00010000", refused}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UPDTSelectBoardTables(0);
        flashtest::FreshWorkDir();
        std::vector<FisEntry> entries = flashtest::StandardDirectory();
        // RedBoot's old data length sets its balance. 0x3A448 bytes need 4 blocks of its 4,
        // balance 0. 0x10000 needs 1, balance 3, the largest in the case where it becomes the
        // donor.
        entries[0].ulDataLength = c.redBootData;
        for (const auto &[file, bytes] : c.images) Image(file, bytes);
        ASSERT_EQ(UPDTBuildPatchPlan(entries.data(), 8, kBlock), 0);
        // Each case must leave at least one row short of blocks, so the resize runs and flags
        // donors and moved rows.
        ASSERT_EQ(UPDTAnyNegativeBalance(gPatchInfo, 8), 1) << "every case needs a resize";
        // The resize itself succeeds in every case; only the check of the flagged rows against the
        // package tells the cases apart.
        ASSERT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, 8), 0);
        TakeLog();
        // 0 only when no fault is logged.
        EXPECT_EQ(UPDTCheckPatchPlan(entries.data(), 8), c.logged.empty() ? 0 : -1);
        EXPECT_EQ(TakeLog(), c.logged);
    }
}

// ---- With the board's flash -----------------------------------------------------

TEST_F(PatchPlan, TakesTheEraseBlockSizeFromTheDirectoryDevice) {
    // Needs the board's flash; without it the test is skipped.
    SKIP_WITHOUT_FLASH();
    int total = 0;
    // The first call, with no buffer, reports the number of directory entries and fills total,
    // which the second call receives as the buffer's size.
    const int count = VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &total);
    ASSERT_GE(count, 8);
    std::vector<FisEntry> entries(static_cast<size_t>(count));
    ASSERT_EQ(VEXAMTDGetPartitionInfo(gszDevMtdPartition, entries.data(), total, &total), count);
    uint32_t size = 0, erase = 0;
    ASSERT_TRUE(flashtest::DeviceInfo(gszDevMtdPartition, &size, &erase));

    // The plan is built straight from the device's directory, so the erase block size it sets must
    // equal the one the device reports.
    ASSERT_EQ(UPDTInitPatchInfo(entries.data(), count), 0);
    EXPECT_EQ(gEraseBlockSize, erase);
    for (int i = 0; i < gUpdate.nPartition; ++i) {
        // Each row is matched to its entry by name, not by position, since the directory's order
        // need not follow the board's table.
        const FisEntry &entry = entries[static_cast<size_t>(GetIdxByName(gPatchInfo[i].part, entries.data(), count))];
        EXPECT_EQ(gPatchInfo[i].start, entry.ulFlashAddr) << gPatchInfo[i].part;
        EXPECT_EQ(gPatchInfo[i].size, entry.ulSize) << gPatchInfo[i].part;
        EXPECT_EQ(gPatchInfo[i].datalen, entry.ulDataLength) << gPatchInfo[i].part;
        // No images are in the work directory, so no row is flagged for update.
        EXPECT_FALSE(gPatchInfo[i].fneedupdate);
    }
}

} // namespace
