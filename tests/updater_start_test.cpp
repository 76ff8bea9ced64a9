// The updater's start, options, work directory, final report and finish,
// on a standard RAID board with an installed build 900.
#include "updater_scenario.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace scenario;
using testing::ElementsAre;
using testing::ElementsAreArray;

class UpdaterStart : public testing::Test {
protected:
    void SetUp() override { ResetBoard(); }
};

// The start-up lines and nothing else: no board kind, no analysis, no
// change of directory and no final record.
void ExpectOnlyStartUp(const RunResult &run) {
    EXPECT_THAT(run.progress, ElementsAre(Record('A', 0)));
    EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart));
    EXPECT_FALSE(ReadIfExists("/tmp/update.message"));
}

// The "-h" option makes UPDTParseOptions return a positive value, which UPDTMain turns into status
// 0 before SelectBoard runs; that is why the system log has no board-kind line after the start
// line.
TEST_F(UpdaterStart, HelpPrintsTheUsageAndStopsAfterTheStartUpLines) {
    MakePackage(kPackageDir);
    RunResult run = RunUpdater(RunOptions().Args({"-h"}));
    EXPECT_EQ(run.status, 0);
    // A banner line of its own, then the usage.
    const std::string usage = "updater [-h][-g][-v vol]\n"
                              " -g: for group update\n"
                              " -v: specify an avaible volume for upgrade task.\n";
    // The output must be longer than the usage text so that a banner is left once the usage is
    // split off the end.
    ASSERT_GT(run.out.size(), usage.size());
    EXPECT_EQ(run.out.substr(run.out.size() - usage.size()), usage);
    std::string banner = run.out.substr(0, run.out.size() - usage.size());
    // The banner is exactly one line: one newline, and it is the last character.
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 1);
    EXPECT_EQ(banner.back(), '\n');
    ExpectOnlyStartUp(run);
    EXPECT_THAT(ErrorLog(), ElementsAre(kSysStart));
}

// Each case is rejected by the parser: an unknown letter, "-v" without its volume, a bad second
// option after a good one, and a long option.
TEST_F(UpdaterStart, InvalidOptionsEndWithMinusOne) {
    const std::vector<std::vector<std::string>> cases = {{"-x"}, {"-v"}, {"-g", "-q"}, {"--volume=/volume2"}};
    for (auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ResetBoard();
        MakePackage(kPackageDir);
        RunResult run = RunUpdater(RunOptions().Args(args));
        // A negative parse result makes UPDTMain return -1, which the process reports as exit
        // status 255, the low eight bits.
        EXPECT_EQ(run.status, 255);
        ExpectOnlyStartUp(run);
        EXPECT_THAT(ErrorLog(), ElementsAre(kSysStart, "updater: invalid option [?]"));
    }
}

// The default package is one build newer than the installed 900, so the analysis passes and logs
// the "Upgrade from" line.
TEST_F(UpdaterStart, CompleteUpdateReportsEveryStageAndSucceeds) {
    MakePackage(kPackageDir);
    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.progress, ElementsAreArray(kSuccessProgress));
    EXPECT_THAT(UpdateLogMessages(),
                ElementsAre(kLogStart, "Upgrade from version 2.3.GM.900 to version 2.3.GM.901", kDone));
    // The system log lines in run order: start, board kind, driver-buffer reservation, flash,
    // completion, backup removal, buffer release.
    EXPECT_THAT(ErrorLog(), ElementsAreArray(Lines(kSysStart, kSysNotJunior, kSysReserveNoCall,
                                                   SysFlashNothing(kPackageDir), kDone, SysRemoveBackup(kPackageDir),
                                                   kSysFreeNoCall)));
    EXPECT_FALSE(ReadIfExists("/tmp/update.message"));
    // The clean-shutdown mark of the running root.
    EXPECT_TRUE(boardtest::FileExists("/.NormalShutdown"));
}

TEST_F(UpdaterStart, FinalRecordIsWrittenOverTheEarlierOne) {
    struct Case {
        const char *name;
        std::string installedVersion;
        std::string progress;
    };
    // An earlier, longer record keeps its last bytes beyond the new one.
    const Case cases[] = {
        {"success", InstalledVersion("900"), "R:0:      " + std::string("  ")},
        {"refusal", InstalledVersion("901"), "A:-10:      "},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/VERSION", c.installedVersion);
        boardtest::WriteFile("/tmp/update.progress", "P:100:      ");
        RunResult run = RunUpdater(RunOptions().KeepProgressFile());
        EXPECT_EQ(boardtest::ReadFile("/tmp/update.progress"), c.progress);
    }
}

TEST_F(UpdaterStart, WorkDirectoryComesFromTheProgramPathOrTheVolume) {
    // The path is 5 + 26 + 9 = 40 characters. The run is expected to keep only its first 31,
    // "/tmp/" and the 26 'v's, which drops every 'x'.
    const std::string volume40 = "/tmp/" + std::string(26, 'v') + std::string(9, 'x');
    const std::string volume31 = volume40.substr(0, 31);
    struct Case {
        const char *name;
        std::string argv0;
        std::vector<std::string> args;
        std::string cwd;
        std::string packageDir; // where the package really is
        std::string volume;     // where the archive goes
    };
    // A bare name has no "/", so EnterWorkDir uses the volume's "upd@te" directory. A relative
    // "./updater" enters "." and getcwd then replaces it with the absolute package path, which the
    // backup removal names.
    const Case cases[] = {
        {"absolute path", "", {}, "/", kPackageDir, "/volume1"},
        {"relative path", "./updater", {}, kPackageDir, kPackageDir, "/volume1"},
        {"bare name", "updater", {}, "/var", "/volume1/upd@te", "/volume1"},
        {"bare name and volume", "updater", {"-v", "/tmp/vol"}, "/", "/tmp/vol/upd@te", "/tmp/vol"},
        {"volume of 40 characters keeps 31", "updater", {"-v", volume40}, "/", volume31 + "/upd@te", volume31},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        std::filesystem::create_directories(c.volume);
        MakePackage(c.packageDir);
        // Finish moves this archive to the volume as VexaUpgrade.tar.gz, so it must be gone from
        // the package afterwards.
        boardtest::WriteFile(c.packageDir + "/hda1.tgz", "archive");
        RunResult run = RunUpdater(RunOptions().Program(c.packageDir + "/updater").Argv0(c.argv0).Args(c.args).Cwd(c.cwd));
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(run.progress, ElementsAreArray(kSuccessProgress));
        // The package's own version was read, its archive handed to the
        // volume, and its backup directory named by its absolute path.
        EXPECT_THAT(UpdateLogMessages(),
                    ElementsAre(kLogStart, "Upgrade from version 2.3.GM.900 to version 2.3.GM.901", kDone));
        EXPECT_EQ(ReadIfExists(c.volume + "/VexaUpgrade.tar.gz"), "archive");
        EXPECT_FALSE(boardtest::FileExists(c.packageDir + "/hda1.tgz"));
        EXPECT_THAT(ErrorLog(), ElementsAreArray(Lines(kSysStart, kSysNotJunior, kSysReserveNoCall,
                                                       SysFlashNothing(c.packageDir), kDone,
                                                       SysRemoveBackup(c.packageDir), kSysFreeNoCall)));
        std::filesystem::remove_all(c.packageDir);
        std::filesystem::remove(c.volume + "/VexaUpgrade.tar.gz");
    }
}

TEST_F(UpdaterStart, ProgramInTheRootDirectoryGivesThree) {
    // Cut at its last "/", "/updater" leaves no directory to enter; the
    // update never runs from "/" (whose backup would be "/b@ckup").
    MakePackage("/");
    // Cut at its only "/", at index 0, "/updater" gives an empty directory. chdir("") fails with
    // ENOENT, errno 2.
    RunResult run = RunUpdater(RunOptions().Program("/updater").Cwd("/volume1"));
    EXPECT_EQ(run.status, 3);
    // Stage 'A' is never left, because EnterWorkDir fails before the analysis. The final record is
    // -3 because UPDTMain passes -result.
    EXPECT_THAT(run.progress, ElementsAre(Record('A', 0), Record('A', -3)));
    EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, Failed(3)));
    // No reservation line appears, because PreFlashChecks is never reached. UPDTMain still runs
    // the release call after RunUpdate returns, so the free line follows the chdir failure.
    EXPECT_THAT(ErrorLog(), ElementsAre(kSysStart, kSysNotJunior, "main(N): fail to chdir, errno = 2", kSysFreeNoCall,
                                        Failed(3)));
    EXPECT_FALSE(boardtest::FileExists("/b@ckup"));
    std::filesystem::remove("/updater");
    std::filesystem::remove("/VERSION");
}

TEST_F(UpdaterStart, FailingChangeOfDirectoryGivesThree) {
    struct Case {
        const char *name;
        std::string argv0;
        int error;
    };
    // The expected errnos are 2 (ENOENT) for a missing directory and 20 (ENOTDIR) because the
    // package's VERSION is a file. The 36 (ENAMETOOLONG) comes from EnterWorkDir's own check,
    // since 259 characters do not fit szWorkDir.
    const Case cases[] = {
        {"missing directory", "/volume1/missing/updater", 2},
        {"not a directory", "/volume1/pkg/VERSION/updater", 20},
        // Cut to its buffer it would name another directory.
        {"directory too long", "/volume1/" + std::string(250, 'd') + "/updater", 36},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir);
        RunResult run = RunUpdater(RunOptions().Argv0(c.argv0));
        EXPECT_EQ(run.status, 3);
        EXPECT_THAT(run.progress, ElementsAre(Record('A', 0), Record('A', -3)));
        EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, Failed(3)));
        EXPECT_THAT(ErrorLog(), ElementsAre(kSysStart, kSysNotJunior,
                                            "main(N): fail to chdir, errno = " + std::to_string(c.error),
                                            kSysFreeNoCall, Failed(3)));
    }
}

TEST_F(UpdaterStart, UnopenableStartDirectoryGivesOneWithoutCleanup) {
    MakePackage(kPackageDir);
    // Descriptors for the system log only: the start directory cannot be
    // opened (nor any file written). A progress record that cannot be
    // written is not lost silently: the system log says so.
    RunResult run = RunUpdater(RunOptions().MaxFiles(4));
    // Status 1 is UPDT_ERR_OPEN_CWD, and RunUpdate is never entered. The first record fails before
    // SelectBoard logs the board kind, and the final record would be A:-1.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(ErrorLog(), ElementsAre(kSysStart, "UPDTProgressSet(N): progress [A:0:      ] not written, result -1, errno 24",
                                        kSysNotJunior, "main(N): fail to open current directory. errno=24", Failed(1),
                                        "UPDTProgressSet(N): progress [A:-1:      ] not written, result -1, errno 24"));
}

TEST_F(UpdaterStart, GroupUpdateSkipsTheAnalysis) {
    // A package the analysis would refuse, on an installation whose build
    // would need migrations and a fresh boot.
    MakePackage(kPackageDir, VersionKeys().Set("buildnumber", "900").Text());
    boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion("300"));
    // The uptime is far above 300 seconds. With no analysis, fDriverBuffer is never cleared, so
    // PreFlashChecks reserves the buffer instead of demanding a reboot.
    boardtest::SetKernelState("uptime", "100000");
    // ConfigurationStage returns at once for a group update, so this owner-only folder must keep
    // its permissions.
    std::filesystem::create_directories("/var/services/photo/album/@eaDir");
    std::filesystem::permissions("/var/services/photo/album/@eaDir", std::filesystem::perms::owner_all);
    RunResult run = RunUpdater(RunOptions().Args({"-g"}));
    EXPECT_EQ(run.status, 0);
    // No backup: the flash stage goes from 20 straight to 60.
    EXPECT_THAT(run.progress, ElementsAre(Record('A', 0), Record('A', 10), Record('P', 0), Record('P', 10),
                                          Record('P', 20), Record('P', 60), Record('P', 100), Record('C', 0),
                                          Record('C', 100), Record('R', 0), Record('R', 0)));
    // No "Upgrade from" line is logged, because only the skipped analysis writes it.
    EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, kDone));
    // The driver buffer is still reserved and released.
    EXPECT_THAT(ErrorLog(), ElementsAreArray(Lines(kSysStart, kSysNotJunior, kSysReserveNoCall,
                                                   SysFlashNothing(kPackageDir, Board::kStandard, true), kDone,
                                                   SysRemoveBackup(kPackageDir), kSysFreeNoCall)));
    // FlashStage skips UPDTBackupOldPartition for a group update, so no backup directory is ever
    // made.
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
    EXPECT_EQ(std::filesystem::status("/var/services/photo/album/@eaDir").permissions(),
              std::filesystem::perms::owner_all);
}

TEST_F(UpdaterStart, ArchiveThatCannotBeMovedOnlyLogs) {
    MakePackage(kPackageDir);
    boardtest::WriteFile(std::string(kPackageDir) + "/hda1.tgz", "archive");
    // "/volume9" is never created, so the mv fails. Finish only logs the failure, the status stays
    // 0 and the archive stays in the package.
    RunResult run = RunUpdater(RunOptions().Args({"-v", "/volume9"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.progress, ElementsAreArray(kSuccessProgress));
    EXPECT_THAT(ErrorLog(),
                ElementsAreArray(Lines(kSysStart, kSysNotJunior, kSysReserveNoCall, SysFlashNothing(kPackageDir),
                                       "UPDTExecute(N): failed to execute cmd=[/bin/mv -f /volume1/pkg/hda1.tgz "
                                       "/volume9/VexaUpgrade.tar.gz], ret = 1",
                                       "main(N): mv hda1.tgz to /volume9/VexaUpgrade.tar.gz fail.", kDone,
                                       SysRemoveBackup(kPackageDir), kSysFreeNoCall)));
    EXPECT_TRUE(boardtest::FileExists(std::string(kPackageDir) + "/hda1.tgz"));
}

TEST_F(UpdaterStart, BackupDirectoryIsRemovedAtTheEnd) {
    MakePackage(kPackageDir);
    // A backup directory with content left from before the run is removed as a whole by
    // RemoveBackupDir after a successful update.
    std::filesystem::create_directories(std::string(kPackageDir) + "/b@ckup/mtd_kernel");
    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(boardtest::FileExists(std::string(kPackageDir) + "/b@ckup"));
}

TEST_F(UpdaterStart, PackagePathsReachTheShellAsOneWord) {
    // Unquoted, "/volume1/my pkg/b@ckup" would remove "/volume1/my" too.
    const std::string dir = "/volume1/my pkg";
    // A sibling "/volume1/my" with a file in it shows any word split: an unquoted rm would delete
    // it.
    std::filesystem::create_directories("/volume1/my");
    boardtest::WriteFile("/volume1/my/keep", "keep");
    MakePackage(dir);
    boardtest::WriteFile(dir + "/hda1.tgz", "archive");
    std::filesystem::create_directories(dir + "/b@ckup");
    RunResult run = RunUpdater(RunOptions().Program(dir + "/updater"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadIfExists("/volume1/my/keep"), "keep");
    EXPECT_EQ(ReadIfExists("/volume1/VexaUpgrade.tar.gz"), "archive");
    EXPECT_FALSE(boardtest::FileExists(dir + "/b@ckup"));
    // UPDTShellWord single-quotes both the flash stage's backup path and the rm argument, keeping
    // the space inside one word.
    EXPECT_THAT(ErrorLog(), ElementsAreArray(Lines(kSysStart, kSysNotJunior, kSysReserveNoCall,
                                                   SysFlashNothing(dir, Board::kStandard, false,
                                                                   "'/volume1/my pkg/b@ckup'"),
                                                   kDone, "szCmd=[/bin/rm -rf '/volume1/my pkg/b@ckup']",
                                                   kSysFreeNoCall)));
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all("/volume1/my");
}

TEST_F(UpdaterStart, PhotoIndexFoldersBecomeWritableAfterOldBuilds) {
    const std::string index = "/var/services/photo/album/@eaDir";
    const std::string file = index + "/thumb.jpg";
    struct Case {
        const char *installedBuild;
        std::filesystem::perms expected;
    };
    // Installed build 702 still gets the photo permission fix in ConfigurationStage; build 703 no
    // longer does.
    const Case cases[] = {{"702", std::filesystem::perms::all}, {"703", std::filesystem::perms::owner_all}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.installedBuild);
        ResetBoard();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.installedBuild));
        std::filesystem::create_directories(index);
        boardtest::WriteFile(file, "jpeg");
        std::filesystem::permissions(index, std::filesystem::perms::owner_all);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);
        // The fix opens both the index folder and the file inside it to every permission bit.
        EXPECT_EQ(std::filesystem::status(index).permissions(), c.expected);
        EXPECT_EQ(std::filesystem::status(file).permissions(), c.expected);
        // The parent album folder is left without write permission for others; only the index
        // folders are opened.
        EXPECT_EQ(std::filesystem::status("/var/services/photo/album").permissions() & std::filesystem::perms::others_write,
                  std::filesystem::perms::none);
        std::filesystem::remove_all("/var/services/photo");
    }
}

} // namespace
