// Interrupted updates: the updater is killed (with its commands, as when
// the power fails or the web server's process group dies) at every
// progress record of a complete update with a resize, and at chosen flash
// requests inside the backup, the writes, the verifies and a rollback;
// then, with and without a power cut and a boot in between, it is started
// again with the same package. Every case ends with the package's images in
// their partitions, the FIS directory agreeing with the driver's
// partitions and the backup removed. The board's flash has 4 KiB erase
// blocks, so the whole matrix runs in seconds.
#include "updater_flash_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace scenario;
using namespace flashtest;

constexpr uint32_t kSmallBlock = 0x1000;
constexpr int kDevices = 8;
constexpr int kFis = 7;
const std::string kBackupDir = std::string(kPackageDir) + "/b@ckup";
const std::string kSysResume = "main(N): resume an interrupted update with the complete backup in " + kBackupDir;

// The board as it was made, without a backup or fault plans.
void RestoreBoard(const FlashSnapshot &pristine) {
    RestoreFlash(pristine);
    std::error_code ignored;
    std::filesystem::remove_all(kBackupDir, ignored);
    for (const char *key : {"fault.kill", "fault.erase.mtd3"}) boardtest::ClearKernelState(key);
}

class UpdaterFlashResume : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ResetBoard();
        pristine_ = new FlashSnapshot(Snapshot(kDevices, kFis));
        MakePackage(kPackageDir);
        // The resize of the standard board: zImage and rd.gz need a block
        // more each, AllLib.tgz gives two and moves up, rd.gz moves too.
        const uint32_t b = kSmallBlock;
        images_ = new std::vector<std::pair<int, std::string>>{{1, PutImage("zImage", 33 * b)},
                                                                {2, PutImage("rd.bin", 80 * b + 1)},
                                                                {3, PutImage("AllLib.tgz", 126 * b)},
                                                                {5, PutImage("vexacfg", 0x800)}};
        expected_ = new std::vector<FisRecord>(pristine_->directory);
        auto &d = *expected_;
        d[1] = {"zImage", d[1].address, 33 * b, 33 * b};
        d[2] = {"rd.gz", d[2].address + b, 81 * b, 80 * b + 1};
        d[3] = {"AllLib.tgz", d[3].address + 2 * b, 126 * b, 126 * b};
        d[5].dataLength = 0x800;
    }
    static void TearDownTestSuite() {
        delete pristine_;
        delete images_;
        delete expected_;
    }
    void SetUp() override { ASSERT_EQ(pristine_->directory.size(), 8u) << "not the standard board's flash"; }

    // The board holds the package as a complete update leaves it.
    static void ExpectUpdated() {
        const FlashSnapshot now = Snapshot(kDevices, kFis);
        EXPECT_EQ(now.directory, *expected_);
        for (int n = 0; n < kDevices; ++n) {
            SCOPED_TRACE(Device(n));
            const FisRecord &e = (*expected_)[static_cast<size_t>(n)];
            EXPECT_EQ(FlashRange(n), std::make_pair(uint64_t{e.address}, uint64_t{e.size}));
            EXPECT_EQ(now.sizes[static_cast<size_t>(n)], e.size);
        }
        for (const auto &[n, image] : *images_)
            EXPECT_TRUE(SameBytes(now.bytes[static_cast<size_t>(n)].substr(0, image.size()), image)) << Device(n);
        for (int n : {0, 4, 6})
            EXPECT_TRUE(SameBytes(now.bytes[static_cast<size_t>(n)], pristine_->bytes[static_cast<size_t>(n)]))
                << Device(n);
        EXPECT_FALSE(boardtest::FileExists(kBackupDir));
    }

    static ResumeMatrix Matrix() {
        return {[] { RestoreBoard(*pristine_); }, "fault.erase.mtd3", kSysResume, [] { ExpectUpdated(); }};
    }

    static FlashSnapshot *pristine_;
    static std::vector<std::pair<int, std::string>> *images_;
    static std::vector<FisRecord> *expected_;
};

FlashSnapshot *UpdaterFlashResume::pristine_;
std::vector<std::pair<int, std::string>> *UpdaterFlashResume::images_;
std::vector<FisRecord> *UpdaterFlashResume::expected_;

// Under the sanitizers every few points are enough.
#ifdef VEXA_SANITIZE
constexpr size_t kStride = 11;
#else
constexpr size_t kStride = 1;
#endif

TEST_F(UpdaterFlashResume, AnUninterruptedUpdateLeavesThePackageInPlace) {
    RestoreBoard(*pristine_);
    const RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    ExpectUpdated();
}

TEST_F(UpdaterFlashResume, KilledAtEveryProgressRecordAndStartedAgain) {
    RestoreBoard(*pristine_);
    const size_t records = RunUpdater().progress.size();
    ASSERT_GT(records, 40u) << "a complete update with a resize writes its progress step by step";
    Matrix().Run(ProgressPoints(records), kStride);
}

TEST_F(UpdaterFlashResume, KilledAtFlashRequestsAndStartedAgain) {
    // The resizes come first (AllLib.tgz, rd.gz, then zImage grows into
    // the block rd.gz left), then per partition unlock, erase, writes of
    // 16 KiB and the FIS entry; erase 3 of the failing run is the first of
    // AllLib.tgz, which fails three times, and its rollback's erases, writes
    // (dd's) and entries follow.
    const std::vector<KillPoint> points = {
        {"resize 1", ""},  {"resize 2", ""},  {"resize 3", ""}, {"unlock 1", ""},   {"erase 1", ""},
        {"write 1", ""},   {"write 5", ""},   {"write 9", ""},  {"write 20", ""},   {"fis 1", ""},
        {"fis 2", ""},     {"fis 4", ""},     {"erase 6", "1 2 3"}, {"erase 7", "1 2 3"}, {"erase 8", "1 2 3"},
        {"resize 4", "1 2 3"}, {"resize 6", "1 2 3"}, {"fis 3", "1 2 3"},  {"fis 5", "1 2 3"},
    };
    Matrix().Run(points, (kStride + 1) / 2);
}

TEST_F(UpdaterFlashResume, AResumedUpdateThatFailsRollsBackToTheFirstBackup) {
    // The first run dies while rd.gz is being written; the second keeps the
    // backup of the good old partitions, fails on AllLib.tgz and puts back
    // every partition that either run changed, and only those. The FIS
    // directory only had entries rewritten: it gets its old entries back,
    // and its partition is never erased (the package has no image for it).
    for (bool reboot : {false, true}) {
        SCOPED_TRACE(reboot ? "power cut" : "killed");
        RestoreBoard(*pristine_);
        boardtest::SetKernelState("fault.kill", "write 12");
        EXPECT_EQ(RunUpdater(RunOptions().MayBeKilled()).signal, SIGKILL);
        if (reboot) boardtest::Reboot();
        boardtest::SetKernelState("fault.erase.mtd3", "1 2 3");
        boardtest::SyslogClear();
        const RunResult second = RunUpdater();
        EXPECT_EQ(second.status, 20);
        ExpectFlashUnchanged(*pristine_, kFis);
        for (int n = 0; n < kDevices; ++n) {
            const FisRecord &e = pristine_->directory[static_cast<size_t>(n)];
            EXPECT_EQ(FlashRange(n), std::make_pair(uint64_t{e.address}, uint64_t{e.size})) << Device(n);
        }
        EXPECT_FALSE(boardtest::FileExists(kBackupDir));
        const std::vector<std::string> log = ErrorLog();
        EXPECT_TRUE(InOrder(log, Lines(kSysResume, "main(N): fail to patch new binaries!!",
                                       "UPDTRollBack: skip recoverying [RedBoot]",
                                       "updater:N(UPDTRollBack) VEXAMTDErasePartition(/dev/mtd1)...",
                                       "updater:N(UPDTRollBack) VEXAMTDErasePartition(/dev/mtd2)...",
                                       "updater:N(UPDTRollBack) VEXAMTDErasePartition(/dev/mtd3)...",
                                       "UPDTRollBack: skip recoverying [vendor]",
                                       "UPDTRollBack: skip recoverying [vexacfg]",
                                       "UPDTRollBack: skip recoverying [RedBoot Config]",
                                       "main(N): Turn on the reinstall library flag...!!")));
        for (const auto &line : log) EXPECT_EQ(line.find("(/dev/mtd7)"), std::string::npos) << line;
    }
}

// Cut after the backup, in the writes (the resize has moved partitions,
// one is erased), and then a group update.
TEST_F(UpdaterFlashResume, AGroupUpdateAfterACutUpdateKeepsTheBackup) {
    for (const char *plan : {"progress 16", "erase 3"})
        for (bool reboot : {false, true}) Matrix().GroupUpdateAfterCut({plan, ""}, reboot);
}

} // namespace
