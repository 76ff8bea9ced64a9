// Interrupted updates on the alternate flash: the updater is killed (with
// its commands, as at a power cut) at every progress record of an update
// that re-partitions the flash, at its format and partition requests, at
// chosen writes, and in a rollback; then, with and without a power cut and
// a boot in between, it is started again with the same package. Every case
// ends with result 0 and every partition holding its package image or its
// old contents byte for byte. The board's flash is small (57 of its 967
// units in use), so the whole matrix runs in about a minute.
#include "updater_alternate_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace scenario;
using namespace alttest;
using flashtest::KillPoint;
using flashtest::ProgressPoints;
using flashtest::PutImage;
using flashtest::ResumeMatrix;

const std::string kBackupDir = std::string(kPackageDir) + "/b@ckup";
const std::string kSysResume =
    "UPDTMSysUpdate(N): resume an interrupted update with the complete backup in " + kBackupDir;

// The board's layout (updater_flash_alternate_resume_test.board).
const std::vector<uint32_t> kOldUnits = {4, 8, 16, 24, 1, 2, 1, 1};
// zImage needs a ninth unit, which AllLib.tgz gives.
const std::vector<uint32_t> kNewUnits = {4, 9, 16, 23, 1, 2, 1, 1};

class UpdaterFlashAlternateResume : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ResetBoard();
        pristine_ = new AltFlash(Snapshot());
        MakePackage(kPackageDir);
        images_ = new std::vector<std::pair<int, std::string>>{{1, PutImage("zImage", 8 * kUnit + 1)},
                                                                {2, PutImage("rd.bin", 15 * kUnit)},
                                                                {3, PutImage("AllLib.tgz", 20 * kUnit)},
                                                                {5, PutImage("vexacfg", 0x5000)}};
        expected_ = new std::vector<std::string>(pristine_->bytes);
        for (const auto &[n, image] : *images_)
            (*expected_)[static_cast<size_t>(n)] = Holding(image, kNewUnits[static_cast<size_t>(n)]);
    }
    static void TearDownTestSuite() {
        delete pristine_;
        delete images_;
        delete expected_;
    }
    void SetUp() override { ASSERT_EQ(pristine_->units, kOldUnits) << "not the board's small alternate flash"; }

    static void ExpectUpdated() {
        ExpectFlash(*expected_, kNewUnits);
        EXPECT_FALSE(boardtest::FileExists(kBackupDir));
    }

    static ResumeMatrix Matrix() {
        return {[] { Restore(*pristine_); }, "fault.write.mtd3", kSysResume, [] { ExpectUpdated(); }};
    }

    static AltFlash *pristine_;
    static std::vector<std::pair<int, std::string>> *images_;
    static std::vector<std::string> *expected_;
};

AltFlash *UpdaterFlashAlternateResume::pristine_;
std::vector<std::pair<int, std::string>> *UpdaterFlashAlternateResume::images_;
std::vector<std::string> *UpdaterFlashAlternateResume::expected_;

// Under the sanitizers every few points are enough.
#ifdef VEXA_SANITIZE
constexpr size_t kStride = 7;
#else
constexpr size_t kStride = 1;
#endif

TEST_F(UpdaterFlashAlternateResume, AnUninterruptedUpdateLeavesThePackageInPlace) {
    Restore(*pristine_);
    const RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    ExpectUpdated();
}

TEST_F(UpdaterFlashAlternateResume, KilledAtEveryProgressRecordAndStartedAgain) {
    Restore(*pristine_);
    const size_t records = RunUpdater().progress.size();
    ASSERT_EQ(records, 28u) << "A 0, 10, 100; P 0, 10, 20, eight copies, 60, eight writes, 100; C 0, 100; R 0 twice";
    Matrix().Run(ProgressPoints(records), kStride);
}

TEST_F(UpdaterFlashAlternateResume, KilledAtTheFormatThePartitionAndWritesAndStartedAgain) {
    // The flash's writes (16 KiB each) begin after the format and the
    // partition request: RedBoot's copy (writes 1 to 4), zImage (5 to 13),
    // rd.bin (14 to 28), AllLib.tgz (29 to 48), then vendor's copy, vexacfg
    // and the last two copies (49 to 53). In the failing run the first
    // write into AllLib.tgz (the 29th) fails, and the rollback formats
    // again and writes the copies back from the 30th on.
    const std::vector<KillPoint> points = {
        {"format 1", ""},  {"partition 1", ""}, {"write 1", ""},      {"write 4", ""},       {"write 5", ""},
        {"write 13", ""},  {"write 29", ""},    {"write 48", ""},     {"write 53", ""},      {"format 2", "1"},
        {"partition 2", "1"}, {"write 30", "1"}, {"write 50", "1"},   {"write 81", "1"},
    };
    Matrix().Run(points, (kStride + 1) / 2);
}

// Cut after its format (four partitions then hold neither their old
// contents nor an image: their only copies are in the backup), or in its
// last writes, and then a group update.
TEST_F(UpdaterFlashAlternateResume, AGroupUpdateAfterACutUpdateKeepsTheBackup) {
    for (const char *plan : {"partition 1", "write 5", "write 53"})
        for (bool reboot : {false, true}) Matrix().GroupUpdateAfterCut({plan, ""}, reboot);
}

// The started-again run plans from the table saved with the backup, so it
// asks for the partitions the interrupted run had already made: it does not
// format them again (which would erase what that run had written, the boot
// loader first), unless that run was cut before its partition request.
TEST_F(UpdaterFlashAlternateResume, AResumedUpdateFormatsOnlyPartitionsThatAreNotThePlans) {
    for (const char *plan : {"write 1", "write 5", "write 29", "write 53"})
        for (bool reboot : {false, true}) {
            SCOPED_TRACE(std::string(plan) + (reboot ? ", power cut" : ""));
            Restore(*pristine_);
            boardtest::SetKernelState("fault.kill", plan);
            EXPECT_EQ(RunUpdater(RunOptions().MayBeKilled()).signal, SIGKILL);
            if (reboot) boardtest::Reboot();
            // A format in the second run would stop it.
            boardtest::SetKernelState("fault.kill", "format 1");
            const RunResult second = RunUpdater(RunOptions().MayBeKilled());
            boardtest::ClearKernelState("fault.kill");
            EXPECT_EQ(second.status, 0);
            EXPECT_THAT(ErrorLog(), testing::Contains("UPDTMSysDoPatch(N): the partitions are those of the plan "
                                                      "already: no format"));
            ExpectUpdated();
        }
    // Cut between the format and the partition request: the partitions are
    // the old ones, and the second run makes the plan's.
    Restore(*pristine_);
    boardtest::SetKernelState("fault.kill", "partition 1");
    EXPECT_EQ(RunUpdater(RunOptions().MayBeKilled()).signal, SIGKILL);
    EXPECT_EQ(RunUpdater().status, 0);
    ExpectUpdated();
}

} // namespace
