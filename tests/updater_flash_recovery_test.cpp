// Updates that fail or are cut around the FIS directory and the rollback,
// and are started again with the same package: a directory the cut left
// erased is written back from the backup before the resumed run plans, a
// directory that only had entries rewritten gets its old entries back
// without its partition being erased, and a rollback that does not
// complete keeps the backup for the next run. Every sequence ends with
// result 0 and each partition holding its package image or its old
// content byte for byte. The board's flash has 4 KiB erase blocks.
//
// The package writes zImage (six 16 KiB write requests), vexacfg (two) and
// "RedBoot Config" (one), each after an unlock and an erase and followed
// by its FIS entry; with the directory image, "FIS Directory" (one) last.
// Request counts below follow that order.
#include "updater_flash_support.h"

#include "reboot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>

namespace {

using namespace scenario;
using namespace flashtest;
using testing::ElementsAreArray;

constexpr int kDevices = 8;
constexpr int kFis = 7;
const std::string kBackupDir = std::string(kPackageDir) + "/b@ckup";
const std::string kSysResume = "main(N): resume an interrupted update with the complete backup in " + kBackupDir;
const std::string kSysKept =
    "main(N): rollback not completed; the backup in " + kBackupDir + " is kept for the next update";
const std::string kLogKept = "Rollback of the flash not completed; the backup is kept for the next update";
const std::string kLogUpgrade = "Upgrade from version 2.3.GM.900 to version 2.3.GM.901";

// Fault plans the tests set ("fault.<op>.mtdN" or "fault.kill").
const char *const kFaultKeys[] = {"fault.kill",       "fault.erase.mtd1", "fault.erase.mtd6",
                                  "fault.erase.mtd7", "fault.write.mtd1"};

using Faults = std::vector<std::pair<std::string, std::string>>;

class UpdaterFlashRecovery : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ResetBoard();
        pristine_ = new FlashSnapshot(Snapshot(kDevices, kFis));
    }
    static void TearDownTestSuite() { delete pristine_; }

    void SetUp() override {
        ASSERT_EQ(pristine_->directory.size(), 8u) << "not the standard board's flash";
        ASSERT_EQ(pristine_->directory[7].dataLength, 8 * 256u);
    }

    // The board as it was made, and a package with the images of zImage,
    // vexacfg and "RedBoot Config", and with DIRECTORY also an image of
    // "FIS Directory": the directory after the update, whose kernel entry
    // also has another entry point (so that it differs from the old one in
    // more than the fields of an entry request).
    void Start(bool directory) {
        RestoreFlash(*pristine_);
        for (const char *key : kFaultKeys) boardtest::ClearKernelState(key);
        ResetBoard(); // the package and its backup go too
        MakePackage(kPackageDir);
        images_ = {{1, PutImage("zImage", 0x18000)}, {5, PutImage("vexacfg", 0x8000)},
                   {6, PutImage("RedBoot Config", 0x800)}};
        expected_ = pristine_->directory;
        for (const auto &[n, image] : images_) expected_[static_cast<size_t>(n)].dataLength = static_cast<uint32_t>(image.size());
        if (directory) {
            std::string bytes = pristine_->bytes[kFis].substr(0, 8 * 256);
            for (const auto &[n, image] : images_) PutBe32(bytes, static_cast<size_t>(n) * 256 + 32, image.size());
            PutBe32(bytes, 1 * 256 + 28, 0x1000);
            boardtest::WriteFile(std::string(kPackageDir) + "/FIS Directory", bytes);
            images_.push_back({kFis, bytes});
        }
    }

    static void PutBe32(std::string &bytes, size_t at, size_t value) {
        for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<char>(value >> (24 - 8 * k));
    }

    // Runs the updater with the fault plans FAULTS, which go away with it
    // (LEFT_ receives what was left of them); KILLED: a kill plan among
    // them stops it.
    RunResult Run(const Faults &faults, bool killed = false) {
        for (const auto &[key, value] : faults) boardtest::SetKernelState(key, value);
        RunResult run = RunUpdater(killed ? RunOptions().MayBeKilled() : RunOptions());
        left_.clear();
        for (const char *key : kFaultKeys) {
            if (auto value = boardtest::KernelState(key)) left_.push_back({key, *value});
            boardtest::ClearKernelState(key);
        }
        if (killed) {
            EXPECT_EQ(run.signal, SIGKILL) << "not stopped: result " << run.status;
        }
        return run;
    }

    // A power cut and a boot. A flash left without a FIS directory keeps
    // its partitions in place (a board that RedBoot cannot boot, started
    // over the network).
    static void PowerCut() {
        if (!ReadFisDirectory(kFis).empty()) return boardtest::Reboot();
        std::vector<std::string> notes;
        std::string error;
        EXPECT_TRUE(boardsim::RebootBoard("", &notes, &error)) << error;
        EXPECT_EQ(notes.size(), static_cast<size_t>(kDevices));
    }

    // Every partition with a package image holds it, then erased flash;
    // every other one its old content; the directory and the driver's
    // partitions are the update's; the backup is gone.
    void ExpectUpdated() {
        const FlashSnapshot now = Snapshot(kDevices, kFis);
        EXPECT_EQ(now.directory, expected_);
        for (int n = 0; n < kDevices; ++n) {
            SCOPED_TRACE(Device(n));
            const size_t i = static_cast<size_t>(n);
            EXPECT_EQ(FlashRange(n), std::make_pair(uint64_t{expected_[i].address}, uint64_t{expected_[i].size}));
            std::string want = pristine_->bytes[i];
            // Without its image the directory keeps its bytes but for the
            // entries of the partitions written.
            if (n == kFis)
                for (const auto &[m, image] : images_) PutBe32(want, static_cast<size_t>(m) * 256 + 32, image.size());
            for (const auto &[m, image] : images_)
                if (m == n) want = Written(image, expected_[i].size);
            EXPECT_TRUE(SameBytes(now.bytes[i], want));
        }
        EXPECT_FALSE(boardtest::FileExists(kBackupDir));
    }

    // The flash as the board was made, the backup gone.
    void ExpectRolledBack() {
        ExpectFlashUnchanged(*pristine_, kFis);
        for (int n = 0; n < kDevices; ++n) {
            const FisRecord &e = pristine_->directory[static_cast<size_t>(n)];
            EXPECT_EQ(FlashRange(n), std::make_pair(uint64_t{e.address}, uint64_t{e.size})) << Device(n);
        }
        EXPECT_FALSE(boardtest::FileExists(kBackupDir));
    }

    static FlashSnapshot *pristine_;
    Faults left_;
    std::vector<std::pair<int, std::string>> images_;
    std::vector<FisRecord> expected_;
};

FlashSnapshot *UpdaterFlashRecovery::pristine_;

TEST_F(UpdaterFlashRecovery, ACutAfterTheDirectoryWasErasedIsResumed) {
    // Killed at the write of the package's directory image, right after
    // its erase: the flash holds no directory at all. The next run writes
    // the saved one back before it plans; its entry requests then find
    // their entries. When that write fails, nothing else is tried and the
    // backup stays for the run after.
    const std::string repair =
        "UPDTRepairLiveDirectory(N): the FIS directory on /dev/mtd7 has no entry [RedBoot]; it is written again "
        "from the backup";
    const struct {
        const char *name;
        bool reboot;
        bool repairFails;
    } cases[] = {{"killed", false, false}, {"power cut", true, false}, {"the first repair fails", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Start(true);
        Run({{"fault.kill", "write 10"}}, true);
        EXPECT_TRUE(ReadFisDirectory(kFis).empty()) << "the cut was not after the erase";
        if (c.reboot) PowerCut();
        if (c.repairFails) {
            boardtest::SyslogClear();
            const RunResult failed = Run({{"fault.erase.mtd7", "1"}});
            EXPECT_EQ(failed.status, 18);
            EXPECT_TRUE(InOrder(ErrorLog(), Lines(kSysResume, repair, "Could not erase MTD device: /dev/mtd7, errno = 5",
                                                  "UPDTRepairLiveDirectory(N): fail to write the FIS directory on "
                                                  "/dev/mtd7, errno = 5",
                                                  "main(N): the FIS directory cannot be written again; the backup is "
                                                  "kept as it is",
                                                  Failed(18))));
            EXPECT_TRUE(boardtest::FileExists(kBackupDir + "/complete"));
        }
        boardtest::SyslogClear();
        const RunResult resumed = Run({});
        EXPECT_EQ(resumed.status, 0);
        EXPECT_TRUE(InOrder(ErrorLog(), Lines(kSysResume, repair, "UPDTDoPatch: Finish updating [zImage]",
                                              "UPDTDoPatch: Finish updating [FIS Directory]", kDone)));
        ExpectUpdated();
    }
}

TEST_F(UpdaterFlashRecovery, AResumedRollbackGivesTheDirectoryItsOldEntriesBack) {
    // The first run fails on "RedBoot Config" and is killed in its
    // rollback after vexacfg's bytes are back (write 10) but before its
    // old entry is (fis 4). The second run fails on zImage: vexacfg
    // matches its backup and is left alone, and the directory, which the
    // package has no image for, only gets vexacfg's old entry again. Its
    // partition is never erased: an erase of it would fail here.
    for (bool reboot : {false, true}) {
        SCOPED_TRACE(reboot ? "power cut" : "killed");
        Start(false);
        Run({{"fault.erase.mtd6", "1 2 3"}, {"fault.kill", "fis 4"}}, true);
        if (reboot) PowerCut();
        boardtest::SyslogClear();
        const RunResult second = Run({{"fault.erase.mtd1", "1 2 3"}, {"fault.erase.mtd7", "1"}});
        EXPECT_EQ(second.status, 20);
        EXPECT_THAT(left_, testing::Contains(std::pair<std::string, std::string>("fault.erase.mtd7", "1")))
            << "the directory's partition was erased";
        const std::vector<std::string> log = ErrorLog();
        EXPECT_TRUE(InOrder(log, Lines(kSysResume, "main(N): fail to patch new binaries!!",
                                       "updater:N(UPDTRollBack) VEXAMTDErasePartition(/dev/mtd1)...",
                                       "UPDTRollBack: skip recoverying [vexacfg]",
                                       "UPDTRollBack: skip recoverying [RedBoot Config]",
                                       "UPDTRollBack: restore the FIS entry of [vexacfg]",
                                       SysRemoveBackup(kPackageDir), Failed(20))));
        for (const auto &line : log) EXPECT_EQ(line.find("(/dev/mtd7)"), std::string::npos) << line;
        ExpectRolledBack();
    }
}

TEST_F(UpdaterFlashRecovery, ARollbackThatDoesNotCompleteKeepsTheBackup) {
    // The first run fails on "RedBoot Config"; its rollback erases zImage
    // and then cannot write it back (write 7 of /dev/mtd1: the first six
    // wrote the new image). The backup is the only copy of the old zImage:
    // it stays complete, and the next run resumes from it, whether that
    // one fails too (and rolls back to the board as it was made) or
    // completes the update.
    for (bool secondFails : {true, false}) {
        SCOPED_TRACE(secondFails ? "the second run fails too" : "the second run completes");
        Start(false);
        const RunResult first = Run({{"fault.erase.mtd6", "1 2 3"}, {"fault.write.mtd1", "7"}});
        EXPECT_EQ(first.status, 20);
        EXPECT_EQ(first.progress.back(), Record('P', -20));
        EXPECT_TRUE(boardtest::FileExists(kBackupDir + "/complete"));
        EXPECT_TRUE(SameBytes(boardtest::ReadFile(kBackupDir + "/mtd_zImage"), pristine_->bytes[1]));
        EXPECT_THAT(UpdateLogMessages(), ElementsAreArray({kLogStart, kLogUpgrade, kLogKept, Failed(20)}));
        const std::vector<std::string> log = ErrorLog();
        EXPECT_TRUE(InOrder(log, Lines("main(N): fail to patch new binaries!!",
                                       "updater:N(UPDTRollBack) VEXAMTDErasePartition(/dev/mtd1)...",
                                       "main: UPDTRollBack() fail",
                                       "main(N): Turn on the reinstall library flag...!!", kSysKept, Failed(20))));
        for (const auto &line : log) EXPECT_NE(line, SysRemoveBackup(kPackageDir));

        PowerCut();
        boardtest::SyslogClear();
        const RunResult second = Run(secondFails ? Faults{{"fault.erase.mtd6", "1 2 3"}} : Faults{});
        EXPECT_TRUE(InOrder(ErrorLog(), Lines(kSysResume)));
        if (secondFails) {
            EXPECT_EQ(second.status, 20);
            ExpectRolledBack();
        } else {
            EXPECT_EQ(second.status, 0);
            ExpectUpdated();
        }
    }
}

// Under the sanitizers every few sequences are enough.
#ifdef VEXA_SANITIZE
constexpr size_t kStride = 3;
#else
constexpr size_t kStride = 1;
#endif

TEST_F(UpdaterFlashRecovery, CutsAroundTheDirectoryAndTheRollbackAreResumed) {
    // Runs of a package with the directory image, each stopped by a kill
    // plan (some also failing, so that they roll back), then a run without
    // faults: result 0 and the complete update.
    struct Sequence {
        const char *name;
        std::vector<Faults> runs; // every run but the last, each killed
    };
    const Faults rbcFails = {{"fault.erase.mtd6", "1 2 3"}};
    const Faults dirFails = {{"fault.erase.mtd7", "1 2 3"}};
    auto with = [](Faults faults, const std::string &kill) {
        faults.push_back({"fault.kill", kill});
        return faults;
    };
    const Sequence sequences[] = {
        {"before the directory is unlocked", {with({}, "unlock 4")}},
        {"before it is erased", {with({}, "erase 4")}},
        {"before its entry is rewritten", {with({}, "fis 4")}},
        // The directory's three erases fail (erase 4 to 6); the rollback
        // restores zImage (erase 7, write 10, fis 4), vexacfg (erase 8,
        // write 11, fis 5), "RedBoot Config" (erase 9, write 12, fis 6) and
        // gives the directory its entries back.
        {"in a rollback, before zImage is erased", {with(dirFails, "erase 7")}},
        {"in a rollback, zImage erased", {with(dirFails, "write 10")}},
        {"in a rollback, before zImage's old entry", {with(dirFails, "fis 4")}},
        {"in a rollback, before the last old entry", {with(dirFails, "fis 6")}},
        // The first run stops with the package's directory written; the
        // resumed run fails on "RedBoot Config" (unlock and erase 3 to 5)
        // and rolls back zImage, vexacfg and "RedBoot Config" (erase 6 to
        // 8, write 9 to 11, fis 3 to 5), then the directory from its copy:
        // it holds an image now (erase 9, write 12, fis 6).
        {"in a resumed rollback, before the directory is erased", {with({}, "fis 4"), with(rbcFails, "erase 9")}},
        {"in a resumed rollback, the directory erased", {with({}, "fis 4"), with(rbcFails, "write 12")}},
        {"in a resumed rollback, before the directory's entry", {with({}, "fis 4"), with(rbcFails, "fis 6")}},
    };
    for (size_t k = 0; k < std::size(sequences); k += kStride) {
        for (bool reboot : {false, true}) {
            const Sequence &s = sequences[k];
            SCOPED_TRACE(std::string(s.name) + (reboot ? ", power cuts" : ", killed"));
            Start(true);
            for (const Faults &faults : s.runs) {
                Run(faults, true);
                if (reboot) PowerCut();
            }
            boardtest::SyslogClear();
            const RunResult last = Run({});
            EXPECT_EQ(last.status, 0);
            EXPECT_TRUE(InOrder(ErrorLog(), Lines(kSysResume, kDone)));
            ExpectUpdated();
        }
    }
}

} // namespace
