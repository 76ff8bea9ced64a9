// The package analysis and the pre-flash checks as the updater runs them,
// on a standard RAID board (md0 of 2 GiB) with an installed build 900.
#include "updater_scenario.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

using namespace scenario;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The installed model and also the package default; the analysis lines of the model cases show it
// on both sides.
constexpr const char *kModel = "quillmar_powerpc_k310+_1hd";
const std::string kVersionPath = std::string(kPackageDir) + "/VERSION";
// The expected upgrade line when only the build differs, installed 900 against the package's 901.
const std::string kUpgradeLine = "Upgrade from version 2.3.GM.900 to version 2.3.GM.901";

// The prefix of the analysis step's error-log lines.
std::string Analysis(const std::string &text) { return "ErrUPDTIAnalyze_WholeSystem(N): " + text; }

// Leaves out the unique key when UNIQUE is nullopt. RAID support is always declared, so md0 is the
// system volume.
std::string InfoWith(const std::optional<std::string> &unique) {
    std::string text = unique ? "unique=\"" + *unique + "\"\n" : "";
    return text + "supportraid=\"yes\"\n";
}

class UpdaterAnalysis : public testing::Test {
protected:
    // Each test starts from a reset board. The table-driven tests also reset before every case, so
    // files from one case do not reach the next.
    void SetUp() override { ResetBoard(); }

    // Error-log lines of a run the analysis refused with RESULT after
    // logging LINES.
    static std::vector<std::string> RefusalLog(int result, const std::vector<std::string> &lines) {
        // Expected order: the two start lines, the case's analysis lines, main's report of RESULT,
        // the buffer-release line, then the final failure line. ElementsAreArray rejects any extra
        // or reordered line.
        std::vector<std::string> log = {kSysStart, kSysNotJunior};
        log.insert(log.end(), lines.begin(), lines.end());
        log.push_back("main(N): fail to analyze, error = " + std::to_string(result));
        log.push_back(kSysFreeNoCall);
        log.push_back(Failed(result));
        return log;
    }

    static void ExpectRefusal(const RunResult &run, int result, const std::vector<std::string> &lines) {
        EXPECT_EQ(run.status, result);
        // An analysis refusal shows progress at stages 0 and 10 and then the negated result; for
        // example, result 7 ends with a record of -7.
        EXPECT_THAT(run.progress, ElementsAre(Record('A', 0), Record('A', 10), Record('A', -result)));
        EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, Failed(result)));
        EXPECT_THAT(ErrorLog(), ElementsAreArray(RefusalLog(result, lines)));
    }
};

// How a case prepares the package's VERSION file.
struct PackageFile {
    // kOwnerCannotRead gives mode 0044: no permissions for the owner, read access for group and
    // others.
    enum Kind { kText, kMissing, kDirectory, kOwnerCannotRead } kind = kText;
    // Defaults to a complete VERSION text, which Package edits one key at a time.
    std::string text = VersionKeys().Text();
};

void WritePackageFile(const PackageFile &file) {
    MakePackage(kPackageDir);
    // Removed so every kind starts from no file; the kinds that need one create it again.
    std::filesystem::remove(kVersionPath);
    switch (file.kind) {
    case PackageFile::kText: boardtest::WriteFile(kVersionPath, file.text); break;
    case PackageFile::kMissing: break;
    case PackageFile::kDirectory: std::filesystem::create_directory(kVersionPath); break;
    case PackageFile::kOwnerCannotRead:
        boardtest::WriteFile(kVersionPath, file.text);
        chmod(kVersionPath.c_str(), 0044);
        break;
    }
}

// The default VERSION text with KEY replaced, or removed when VALUE is nullopt.
PackageFile Package(const std::string &key, std::optional<std::string> value) {
    return PackageFile{PackageFile::kText, VersionKeys().Set(key, std::move(value)).Text()};
}

TEST_F(UpdaterAnalysis, UnreadableOrUnfitPackagesAreRefused) {
    const std::string theFile = Analysis("the file [" + kVersionPath + "]");
    struct Case {
        const char *name;
        PackageFile package;
        int result;
        std::vector<std::string> lines;
    };
    // Results from this table: 7 for an unreadable file or a bad version field, 9 for a missing or
    // too long model, 13 for major version 1, 10 for a build not above the installed 900, and 12
    // for another model. Text that is not a number, such as "two", fails as if it were 0. The
    // build is compared signed, so -901 is older.
    const Case cases[] = {
        {"no VERSION", {PackageFile::kMissing}, 7, {theFile}},
        {"zero-byte VERSION", {PackageFile::kText, ""}, 7, {theFile}},
        {"VERSION is a directory", {PackageFile::kDirectory}, 7, {theFile}},
        {"VERSION not readable by its owner", {PackageFile::kOwnerCannotRead}, 7, {theFile}},
        {"no model", Package("unique", std::nullopt), 9, {}},
        {"model of 33 characters", Package("unique", std::string(kModel) + "_abcdefg"), 9, {}},
        {"no major version", Package("majorversion", std::nullopt), 7, {Analysis("fail to read new major version")}},
        {"major version too long", Package("majorversion", "12345"), 7, {Analysis("fail to read new major version")}},
        {"no minor version", Package("minorversion", std::nullopt), 7, {Analysis("fail to read new minor version")}},
        {"minor version too long", Package("minorversion", "3.0.1"), 7, {Analysis("fail to read new minor version")}},
        {"no build phase", Package("buildphase", std::nullopt), 7, {Analysis("fail to read new build phase")}},
        {"build phase too long", Package("buildphase", std::string(17, 'p')), 7,
         {Analysis("fail to read new build phase")}},
        {"no build number", Package("buildnumber", std::nullopt), 7, {Analysis("fail to read new build number")}},
        {"build number too long", Package("buildnumber", "123456789"), 7, {Analysis("fail to read new build number")}},
        {"no extract size", Package("extractsize", std::nullopt), 7, {Analysis("fail to get patch size")}},
        {"extract size too long", Package("extractsize", std::string(128, '1')), 7,
         {Analysis("fail to get patch size")}},
        {"major version not a number", Package("majorversion", "two"), 7,
         {Analysis("buildnumber or major version == 0")}},
        {"build number not a number", Package("buildnumber", "b901"), 7,
         {Analysis("buildnumber or major version == 0")}},
        {"build number 0", Package("buildnumber", "0"), 7, {Analysis("buildnumber or major version == 0")}},
        {"major version 1", Package("majorversion", "1"), 13, {"updater:N orgMajorVersion=2"}},
        {"same build", Package("buildnumber", "900"), 10,
         {Analysis("orgBuildNumber = 900, newBuildNumber=900")}},
        {"older build", Package("buildnumber", "899"), 10,
         {Analysis("orgBuildNumber = 900, newBuildNumber=899")}},
        {"negative build", Package("buildnumber", "-901"), 10,
         {Analysis("orgBuildNumber = 900, newBuildNumber=-901")}},
        {"other model", Package("unique", "tarvo_powerpc_1hd"), 12,
         {Analysis("szOrgCompany = [quillmar_powerpc_k310+_1hd], szNewCompany=[tarvo_powerpc_1hd]")}},
        {"empty model", Package("unique", ""), 12,
         {Analysis("szOrgCompany = [quillmar_powerpc_k310+_1hd], szNewCompany=[]")}},
        // The file is checked first, the package's model before its version.
        {"no model and no version", {PackageFile::kText, "unique=\"x\"\n"}, 7,
         {Analysis("fail to read new major version")}},
        {"bad model and bad version", {PackageFile::kText, "majorversion=\"2\"\n"}, 9, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        WritePackageFile(c.package);
        ExpectRefusal(RunUpdater(), c.result, c.lines);
        // None of these refusals leaves a user message.
        EXPECT_FALSE(ReadIfExists("/tmp/update.message"));
    }
}

// Installed model failures give 8 and installed version failures give 6. An empty model is read
// but then differs from the package's (12), and major version 1 gives 13.
TEST_F(UpdaterAnalysis, UnreadableInstalledFirmwareIsRefused) {
    struct Case {
        const char *name;
        std::optional<std::string> version; // nullopt: no /etc.defaults/VERSION
        std::optional<std::string> unique;  // of /etc.defaults/vexainfo.conf
        int result;
        std::vector<std::string> lines;
    };
    // Single-key lines for building installed VERSION files that leave one field out.
    const std::string kMajor = "majorversion=\"2\"\n", kMinor = "minorversion=\"3\"\n",
                      kPhase = "buildphase=\"GM\"\n", kBuild = "buildnumber=\"900\"\n";
    const Case cases[] = {
        {"no model", InstalledVersion("900"), std::nullopt, 8, {}},
        {"model of 33 characters", InstalledVersion("900"), std::string(kModel) + "_abcdefg", 8, {}},
        {"empty model", InstalledVersion("900"), "", 12,
         {Analysis("szOrgCompany = [], szNewCompany=[quillmar_powerpc_k310+_1hd]")}},
        {"no version file", std::nullopt, kModel, 6, {Analysis("fail to read major version")}},
        {"no major version", kMinor + kPhase + kBuild, kModel, 6, {Analysis("fail to read major version")}},
        {"no minor version", kMajor + kPhase + kBuild, kModel, 6, {Analysis("fail to read minor version")}},
        {"build phase too long", kMajor + kMinor + "buildphase=\"" + std::string(17, 'p') + "\"\n" + kBuild, kModel, 6,
         {Analysis("fail to read buildphase")}},
        {"no build number", kMajor + kMinor + kPhase, kModel, 6, {Analysis("fail to read buildnumber")}},
        {"build number not a number", InstalledVersion("nine"), kModel, 6,
         {Analysis("buildnumber or major version == 0")}},
        {"major version 0", InstalledVersion("900", "0"), kModel, 6, {Analysis("buildnumber or major version == 0")}},
        {"major version 1", InstalledVersion("900", "1"), kModel, 13, {"updater:N orgMajorVersion=1"}},
        // The installed model is read before the installed version.
        {"no model and no version", std::nullopt, std::nullopt, 8, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir);
        // Removed first so that a case without version text really has no file.
        std::filesystem::remove("/etc.defaults/VERSION");
        if (c.version) boardtest::WriteFile("/etc.defaults/VERSION", *c.version);
        boardtest::WriteFile("/etc.defaults/vexainfo.conf", InfoWith(c.unique));
        ExpectRefusal(RunUpdater(), c.result, c.lines);
    }
}

// A directory at the installed VERSION path fails as a missing major version, the same refusal 6
// as an absent file.
TEST_F(UpdaterAnalysis, InstalledVersionThatIsADirectoryIsRefused) {
    MakePackage(kPackageDir);
    std::filesystem::remove("/etc.defaults/VERSION");
    std::filesystem::create_directory("/etc.defaults/VERSION");
    ExpectRefusal(RunUpdater(), 6, {Analysis("fail to read major version")});
}

// The model comparison ignores letter case. Version fields may be empty or carry trailing text and
// are logged as written, and an extract size that is not a number passes the capacity check.
TEST_F(UpdaterAnalysis, AcceptedPackagesAreLoggedWithBothVersions) {
    // A 32-character model, installed as is and given to the package with different letter case.
    const std::string model32 = std::string(kModel) + "_rev02";
    struct Case {
        const char *name;
        std::string installedModel;
        VersionKeys package;
        std::string upgradeLine;
    };
    const Case cases[] = {
        {"models differ in letter case", kModel, VersionKeys().Set("unique", "QUILLMAR_PowerPC_K310+_1HD"),
         kUpgradeLine},
        {"models of 32 characters", model32, VersionKeys().Set("unique", "Quillmar_powerpc_k310+_1hd_REV02"),
         kUpgradeLine},
        {"empty minor version and phase", kModel, VersionKeys().Set("minorversion", "").Set("buildphase", ""),
         "Upgrade from version 2.3.GM.900 to version 2...901"},
        {"numbers with trailing text", kModel, VersionKeys().Set("buildnumber", "901b").Set("majorversion", "3x"),
         "Upgrade from version 2.3.GM.900 to version 3x.3.GM.901b"},
        {"extract size not a number", kModel, VersionKeys().Set("extractsize", "lots"), kUpgradeLine},
        // 2 GiB of md0 is 2097152 KiB, 10240 KiB of which stay free.
        {"extract size filling the volume", kModel, VersionKeys().Set("extractsize", "2086912"), kUpgradeLine},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        // The installed VERSION stays at build 900, as the upgrade lines show.
        MakePackage(kPackageDir, c.package.Text());
        boardtest::WriteFile("/etc.defaults/vexainfo.conf", InfoWith(c.installedModel));
        RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(run.progress, ElementsAreArray(kSuccessProgress));
        EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, c.upgradeLine, kDone));
        // The log of a full successful run, with the buffer reserve and free lines around the
        // flash.
        EXPECT_THAT(ErrorLog(), ElementsAreArray(Lines(kSysStart, kSysNotJunior, kSysReserveNoCall,
                                                       SysFlashNothing(kPackageDir), kDone,
                                                       SysRemoveBackup(kPackageDir), kSysFreeNoCall)));
    }
}

// One past the limit of the volume-filling case: 2086913 + 10240 = 2097153, one more than md0's
// 2097152 KiB. The check refuses with 16 and leaves a message for the user.
TEST_F(UpdaterAnalysis, PackageLargerThanTheSystemVolumeIsRefusedWithAMessage) {
    MakePackage(kPackageDir, VersionKeys().Set("extractsize", "2086913").Text());
    RunResult run = RunUpdater();
    EXPECT_EQ(run.status, 16);
    EXPECT_THAT(run.progress, ElementsAre(Record('A', 0), Record('A', 10), Record('A', -16)));
    EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, Failed(16)));
    EXPECT_THAT(ErrorLog(),
                ElementsAreArray(RefusalLog(16, {"updater:N System Partition is not sufficient. (2097152 < 2097153)"})));
    EXPECT_EQ(ReadIfExists("/tmp/update.message"),
              "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and "
              "restore to factory default.\"\n");
}

// The system volume must hold the unpacked package and 10240 KiB more:
// md0 on RAID boards, else hda1, which counts as grown when hda3 starts
// late enough.
TEST_F(UpdaterAnalysis, PackageMustFitTheSystemVolume) {
    // hda3's start decides whether hda1 counts as grown: a start of 1333332 does, 1333331 does
    // not.
    const std::string hda1Small = "/dev/hda1        63    273104    273042  83  Linux";
    const std::string hda3Late = "/dev/hda3   1333332 976768064 975434733  83  Linux";
    const std::string hda3Early = "/dev/hda3   1333331 976768064 975434733  83  Linux";
    struct Case {
        const char *name;
        bool raid;
        std::map<std::string, std::string> kernel; // state keys
        const char *extractSize;
        std::vector<std::string> lines; // the capacity check's log lines
        bool fits;
    };
    // Logged when hda1 does not count as grown; the capacity check still runs against the smaller
    // size.
    const std::string notResizeable = "updater:N System Partition is not resizeable. (1333331)";
    // Limits from the logs: grown hda1 holds 265041 KiB, so 254801 + 10240 fits and 254802 does
    // not. Otherwise it holds 136521 KiB, so 126281 fits and 126282 does not. An inactive md0 is
    // refused with 16 even for size 1.
    const Case cases[] = {
        {"inactive md0", true, {{"md0.active", "no"}}, "1", {"updater:N Failed to get RAID info, err=0, errno=0x600"},
         false},
        {"grown hda1 just large enough", false, {{"sfdisk.hda.1", hda1Small}, {"sfdisk.hda.3", hda3Late}}, "254801",
         {}, true},
        {"grown hda1 too small", false, {{"sfdisk.hda.1", hda1Small}, {"sfdisk.hda.3", hda3Late}}, "254802",
         {"updater:N System Partition is not sufficient. (265041 < 265042)"}, false},
        {"hda1 not grown, just large enough", false, {{"sfdisk.hda.1", hda1Small}, {"sfdisk.hda.3", hda3Early}},
         "126281", {notResizeable}, true},
        {"hda1 not grown, too small", false, {{"sfdisk.hda.1", hda1Small}, {"sfdisk.hda.3", hda3Early}}, "126282",
         {notResizeable, "updater:N System Partition is not sufficient. (136521 < 136522)"}, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir, VersionKeys().Set("extractsize", c.extractSize).Text());
        // supportraid decides whether md0 or hda1 is the system volume.
        boardtest::WriteFile("/etc.defaults/vexainfo.conf",
                             std::string("unique=\"") + kModel + "\"\nsupportraid=\"" + (c.raid ? "yes" : "no") + "\"\n");
        for (auto &[key, value] : c.kernel) boardtest::SetKernelState(key, value);
        RunResult run = RunUpdater();
        // Cleared straight after the run, whatever it returned, so the next case starts without
        // them.
        for (auto &[key, value] : c.kernel) boardtest::ClearKernelState(key);
        if (c.fits) {
            EXPECT_EQ(run.status, 0);
            std::vector<std::string> log = {kSysStart, kSysNotJunior};
            // A package that fits still logs the case's capacity lines before the usual successful
            // run.
            log.insert(log.end(), c.lines.begin(), c.lines.end());
            log = Lines(log, kSysReserveNoCall, SysFlashNothing(kPackageDir), kDone, SysRemoveBackup(kPackageDir),
                        kSysFreeNoCall);
            EXPECT_THAT(ErrorLog(), ElementsAreArray(log));
            EXPECT_FALSE(ReadIfExists("/tmp/update.message"));
        } else {
            ExpectRefusal(run, 16, c.lines);
            EXPECT_EQ(ReadIfExists("/tmp/update.message"),
                      "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and "
                      "restore to factory default.\"\n");
        }
    }
}

// The driver buffer of builds above 350, the fresh boot of older ones.
TEST_F(UpdaterAnalysis, PreFlashChecksFollowTheInstalledBuild) {
    const std::string reboot = "extramsg=\"To perform upgrade task, you have to REBOOT your Kelvara first.\"\n";
    const std::string memory = "extramsg=\"Please reboot the system and upgrade immediately.\"\n";
    struct Case {
        const char *name;
        const char *installedBuild;
        const char *uptime;
        const char *driverBuffer; // the kernel's answer to reserving it
        int result;
        std::vector<std::string> driverLines; // logged after the board kind
        std::optional<std::string> message;
    };
    const std::vector<std::string> noCall = {kSysReserveNoCall};
    // Above 350 the buffer is reserved, and the case supplies the kernel's answer. errno 38 is
    // logged as a no-call and accepted, and errno 12 is refused with 23 and a memory message. At
    // 350 and below, the uptime decides instead: 301 seconds is refused with 24 and a reboot
    // request, 300 is accepted.
    const Case cases[] = {
        {"351 reserves the buffer", "351", "100000", "errno 38", 0, noCall, std::nullopt},
        {"351 with the buffer reserved", "351", "100000", "ok", 0, {}, std::nullopt},
        {"351 without memory for the buffer", "351", "120", "errno 12", 23,
         {"main(N): fail to malloc mtd driver buffer, error = 12"}, memory},
        {"350 after 300 seconds", "350", "300", "errno 12", 0, {}, std::nullopt},
        {"350 after 301 seconds", "350", "301", "ok", 24, {}, reboot},
        {"284 after 301 seconds", "284", "301", "ok", 24, {}, reboot},
        {"300 after 120 seconds", "300", "120", "errno 12", 0, {}, std::nullopt},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.installedBuild));
        boardtest::SetKernelState("uptime", c.uptime);
        boardtest::SetKernelState("syscall.405", c.driverBuffer);
        bool reserves = std::stoi(c.installedBuild) > 350;
        RunResult run = RunUpdater();
        EXPECT_EQ(run.status, c.result);
        std::string upgrade = "Upgrade from version 2.3.GM." + std::string(c.installedBuild) + " to version 2.3.GM.901";
        std::vector<std::string> log = {kSysStart, kSysNotJunior};
        log.insert(log.end(), c.driverLines.begin(), c.driverLines.end());
        if (c.result == 0) {
            EXPECT_THAT(run.progress, ElementsAreArray(kSuccessProgress));
            EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, upgrade, kDone));
            log = Lines(log, SysMigrationsBeforeFlash(std::stoi(c.installedBuild)), SysFlashNothing(kPackageDir),
                        kDone, SysRemoveBackup(kPackageDir));
        } else {
            // A pre-flash refusal comes after the analysis, so progress reaches 100 before the
            // negated result.
            EXPECT_THAT(run.progress, ElementsAre(Record('A', 0), Record('A', 10), Record('A', 100),
                                                  Record('A', -c.result)));
            EXPECT_THAT(UpdateLogMessages(), ElementsAre(kLogStart, upgrade, Failed(c.result)));
        }
        // The buffer is released whenever it was to be reserved.
        if (reserves && std::string(c.driverBuffer) != "ok")
            log.push_back("main(N): fail to free mtd driver buffer, error = " + std::string(c.driverBuffer + 6));
        if (c.result != 0) log.push_back(Failed(c.result));
        EXPECT_THAT(ErrorLog(), ElementsAreArray(log));
        EXPECT_EQ(ReadIfExists("/tmp/update.message"), c.message);
    }
}

// Installed builds up to 261 of the old models keep their settings in
// /writeable.
TEST_F(UpdaterAnalysis, OldModelsGetTheirDefaultFileSystemAndFreeSpaceChecked) {
    const std::string cannotGetConf =
        "updater:N(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in [/etc/vexainfo.conf]";
    const std::string cannotGetDefaults =
        "updater:N(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in [/etc.defaults/vexainfo.conf]";
    // Only installed builds up to 261 of the old models are checked; build 262 or another model
    // skips the check and leaves defaultfs absent.
    struct Case {
        const char *name;
        const char *installedBuild;
        const char *model;
        std::string confFs;     // "" leaves the key out
        std::string defaultsFs; // the same
        const char *freeMiB;
        const char *renameFault; // of /etc/vexainfo.conf, or null
        int result;
        std::vector<std::string> lines;
        std::string fsAfter; // "" when the key must still be missing
    };
    // defaultfs is looked up in /etc/vexainfo.conf, then in /etc.defaults, then falls back to
    // reiserfs. Each miss is logged, and the value is written back into /etc/vexainfo.conf. A
    // failed write is refused with 22, and less than 2 MiB free on /writeable is refused with 16.
    const Case cases[] = {
        {"recorded", "261", kModel, "ext3", "xfs", "256", nullptr, 0, {}, "ext3"},
        {"taken from the defaults", "261", kModel, "", "xfs", "256", nullptr, 0, {cannotGetConf}, "xfs"},
        {"reiserfs by default", "261", "Tarvo_IXP420_1HD", "", "", "256", nullptr, 0,
         {cannotGetConf, cannotGetDefaults}, "reiserfs"},
        {"cannot be written", "1", kModel, "", "", "256", "/etc/vexainfo.conf 5", 22,
         {cannotGetConf, cannotGetDefaults,
          "updater:N(ErrUPDTIAnalyze_WholeSystem): can not set [defaultfs=reiserfs] to /etc/vexainfo.conf"},
         ""},
        {"two MiB free", "261", kModel, "ext3", "", "2", nullptr, 0, {}, "ext3"},
        {"one MiB free", "261", kModel, "ext3", "", "1", nullptr, 16, {}, "ext3"},
        {"newer build", "262", kModel, "", "xfs", "1", nullptr, 0, {}, ""},
        {"other model", "261", "tarvo_powerpc_2hd", "", "xfs", "1", nullptr, 0, {}, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir, VersionKeys().Set("unique", c.model).Text());
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.installedBuild));
        // An empty name leaves the key out, so the lookup moves on to the next source.
        auto fsLine = [](const std::string &fs) { return fs.empty() ? "" : "defaultfs=\"" + fs + "\"\n"; };
        boardtest::WriteFile("/etc.defaults/vexainfo.conf",
                             "unique=\"" + std::string(c.model) + "\"\nsupportraid=\"yes\"\n" + fsLine(c.defaultsFs));
        boardtest::WriteFile("/etc/vexainfo.conf",
                             "unique=\"" + std::string(c.model) + "\"\nsupportraid=\"yes\"\n" + fsLine(c.confFs));
        boardtest::SetKernelState("statfs./writeable", c.freeMiB);
        // Makes the write of the chosen file system to /etc/vexainfo.conf fail.
        if (c.renameFault) boardtest::SetKernelState("fault.rename", c.renameFault);
        RunResult run = RunUpdater();
        if (c.result == 0) {
            EXPECT_EQ(run.status, 0);
            std::vector<std::string> log = {kSysStart, kSysNotJunior};
            log.insert(log.end(), c.lines.begin(), c.lines.end());
            log = Lines(log, SysMigrationsBeforeFlash(std::stoi(c.installedBuild)), SysFlashNothing(kPackageDir), kDone,
                        SysRemoveBackup(kPackageDir));
            // Only builds above 350 add the buffer-release line.
            if (std::stoi(c.installedBuild) > 350) log.push_back(kSysFreeNoCall);
            EXPECT_THAT(ErrorLog(), ElementsAreArray(log));
        } else {
            ExpectRefusal(run, c.result, c.lines);
            // Only the space check of the system volume leaves a message.
            EXPECT_FALSE(ReadIfExists("/tmp/update.message"));
        }
        // defaultfs holds the chosen file system after the check. It stays absent when the check
        // is skipped or the write failed.
        auto fs = boardtest::ReadFile("/etc/vexainfo.conf");
        if (c.fsAfter.empty()) EXPECT_EQ(fs.find("defaultfs"), std::string::npos) << fs;
        else EXPECT_NE(fs.find("defaultfs=\"" + c.fsAfter + "\"\n"), std::string::npos) << fs;
    }
}

} // namespace
