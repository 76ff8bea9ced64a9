// ErrUPDTIAnalyze_WholeSystem called directly: the switches it leaves for
// the later stages. The board is a standard RAID board with room for the
// package; each case installs its own build and model.
#include "updater.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

constexpr const char *kPackage = "/volume1/pkg";
constexpr const char *kModel = "quillmar_powerpc_k310+_1hd";

// Both info files name the same model with RAID support, and the installed build comes from the
// argument. The package always carries build 2000, the same model and extractsize 1024. So, unless
// a case changes a file afterwards, the analysis accepts the package and returns 0.
void Install(const std::string &model, int build) {
    boardtest::WriteFile("/etc.defaults/vexainfo.conf", "unique=\"" + model + "\"\nsupportraid=\"yes\"\n");
    boardtest::WriteFile("/etc/vexainfo.conf", "unique=\"" + model + "\"\nsupportraid=\"yes\"\ndefaultfs=\"ext3\"\n");
    boardtest::WriteFile("/etc.defaults/VERSION", "majorversion=\"2\"\nminorversion=\"3\"\nbuildphase=\"GM\"\n"
                                                  "buildnumber=\"" +
                                                      std::to_string(build) + "\"\n");
    std::filesystem::create_directories(kPackage);
    boardtest::WriteFile(std::string(kPackage) + "/VERSION",
                         "unique=\"" + model +
                             "\"\nmajorversion=\"2\"\nminorversion=\"3\"\nbuildphase=\"GM\"\n"
                             "buildnumber=\"2000\"\nextractsize=\"1024\"\n");
}

// The state as the driver has it when the analysis starts.
void StartState(bool junior, bool noInitrd) {
    // Both globals are reset so that a switch left by an earlier case or test cannot show up as a
    // result of this run.
    gUpdate = UpdateState{};
    gMigration = MigrationFlags{};
    // The analysis reads the package's VERSION from the work directory, so it must point at
    // kPackage.
    std::snprintf(gUpdate.szWorkDir, sizeof gUpdate.szWorkDir, "%s", kPackage);
    gUpdate.fJunior = junior;
    gUpdate.fNoInitrd = noInitrd;
}

TEST(Analysis, FlashSwitchesFollowTheInstalledBuildAndBoard) {
    struct Case {
        const char *name;
        int build;
        bool junior;
        std::string model;
        bool driverBuffer;
        bool fisRepair;
    };
    // The fields after the model are the expected switches. In these cases fFisRepair is set only
    // for build 284 on a junior board with the kModel model, in any letter case. fDriverBuffer is
    // set for builds 351 and up, whether junior or not.
    const Case cases[] = {
        {"284 junior", 284, true, kModel, false, true},
        {"284 junior, model in capitals", 284, true, "QUILLMAR_POWERPC_K310+_1HD", false, true},
        {"284 junior, other model", 284, true, "tarvo_powerpc_1hd", false, false},
        {"284 standard", 284, false, kModel, false, false},
        {"283 junior", 283, true, kModel, false, false},
        {"285 junior", 285, true, kModel, false, false},
        {"350", 350, false, kModel, false, false},
        {"351", 351, false, kModel, true, false},
        {"351 junior", 351, true, kModel, true, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.model, c.build);
        StartState(c.junior, false);
        // 0 is the code whose message key is "upgrade_success".
        ASSERT_EQ(ErrUPDTIAnalyze_WholeSystem(), 0);
        EXPECT_EQ(gUpdate.installedBuild, c.build);
        EXPECT_EQ(gUpdate.fDriverBuffer, c.driverBuffer);
        EXPECT_EQ(gUpdate.fFisRepair, c.fisRepair);
    }
}

TEST(Analysis, MigrationFlagsOnlyForTheRunningInstallation) {
    Install(kModel, 300);
    StartState(false, false);
    ASSERT_EQ(ErrUPDTIAnalyze_WholeSystem(), 0);
    // With fNoInitrd clear, build 300 gets the MTU and FTP passive port migrations but not the
    // photo schema one.
    EXPECT_TRUE(gMigration.oldMtuValues);
    EXPECT_TRUE(gMigration.ftpPassivePorts);
    EXPECT_FALSE(gMigration.photoSchema);

    // The files from the first run stay; only the state is reset, now with fNoInitrd set, and
    // every migration flag checked stays off.
    StartState(false, true);
    ASSERT_EQ(ErrUPDTIAnalyze_WholeSystem(), 0);
    EXPECT_FALSE(gMigration.oldMtuValues);
    EXPECT_FALSE(gMigration.ftpPassivePorts);
    EXPECT_FALSE(gMigration.languageKeys);
}

TEST(Analysis, WriteableAreaOfOldModels) {
    struct Case {
        int build;
        std::string model;
        bool writeable;
    };
    // fWriteableArea is expected only for build 261 on the four listed models, with the model in
    // either case; build 262 or a k410 model gets none.
    const Case cases[] = {
        {261, kModel, true},          {261, "TARVO_POWERPC_1HD", true}, {261, "quillmar_ixp420_1hd", true},
        {261, "tarvo_ixp420_1hd", true}, {262, kModel, false},          {261, "quillmar_powerpc_k410_2hd", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.model + " " + std::to_string(c.build));
        Install(c.model, c.build);
        StartState(false, false);
        ASSERT_EQ(ErrUPDTIAnalyze_WholeSystem(), 0);
        EXPECT_EQ(gUpdate.fWriteableArea, c.writeable);
    }
}

TEST(Analysis, RefusalLeavesTheSwitchesAsTheyWere) {
    Install(kModel, 284);
    // The package now names another model, so the installed and package identifiers differ.
    boardtest::WriteFile(std::string(kPackage) + "/VERSION",
                         "unique=\"tarvo_powerpc_1hd\"\nmajorversion=\"2\"\nminorversion=\"3\"\nbuildphase=\"GM\"\n"
                         "buildnumber=\"2000\"\nextractsize=\"1024\"\n");
    StartState(true, false);
    EXPECT_EQ(ErrUPDTIAnalyze_WholeSystem(), UPDT_ERR_COMPANY);
    // A completed analysis of build 284 leaves fDriverBuffer clear. It is expected set here, so
    // the refusal returns before the switches are written.
    EXPECT_TRUE(gUpdate.fDriverBuffer);
    EXPECT_FALSE(gUpdate.fFisRepair);
    EXPECT_FALSE(gMigration.ftpPassivePorts);
}

} // namespace
