// The service settings migrations in a whole update: from an installed
// build that needs them, the FTP port window, the rsync daemon's files, the
// smmsp group and the code page keys are migrated before the flash is
// written, each under its own build threshold; newer builds leave them.
#include "updater_scenario.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace scenario;

constexpr const char *kRsyncdConf = "lock file = /var/run/rsyncd.lock\n";
constexpr const char *kSecrets = "bkp:first|abc\n";
constexpr const char *kSmmsp = "smmsp:x:25:user1";

void PrepareServices() {
    const std::string info = *ReadIfExists("/etc/vexainfo.conf");
    boardtest::WriteFile("/etc/vexainfo.conf", info + "ftplowport=\"55536\"\nftphighport=\"65535\"\n"
                                                      "codepage=\"932\"\ncodepage_apple=\"10001\"\n");
    boardtest::WriteFile("/etc/rsyncd.conf", kRsyncdConf);
    boardtest::WriteFile("/etc/rsyncd.secrets", kSecrets);
    chmod("/etc/rsyncd.secrets", 0600);
    std::string group;
    const std::string old = ReadIfExists("/etc/group").value_or("");
    for (size_t at = 0; at < old.size();) {
        const size_t end = old.find('\n', at);
        const std::string line = old.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("smmsp:", 0) != 0) group += line + "\n";
        at = end == std::string::npos ? old.size() : end + 1;
    }
    boardtest::WriteFile("/etc/group", group + kSmmsp + "\n");
}

TEST(UpdaterService, RunBeforeFlashingUnderTheirFlags) {
    struct Case {
        const char *build;
        bool rsyncdConf; // installed builds up to 483
        bool secrets;    // up to 552
        bool smmsp;      // up to 555
        bool ftp;        // up to 659
        bool codepage;   // up to 807
    };
    const Case cases[] = {
        {"483", true, true, true, true, true},     {"552", false, true, true, true, true},
        {"555", false, false, true, true, true},   {"659", false, false, false, true, true},
        {"807", false, false, false, false, true}, {"808", false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        ResetBoard();
        PrepareServices();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.build));
        const RunResult run = RunUpdater();
        EXPECT_EQ(run.status, 0);

        EXPECT_EQ(ReadIfExists("/etc/rsyncd.conf"),
                  c.rsyncdConf ? std::string(kRsyncdConf) + "use chroot = no\n" : kRsyncdConf);
        EXPECT_EQ(ReadIfExists("/etc/rsyncd.secrets"), c.secrets ? "bkp:first|YWJj\n" : kSecrets);
        struct stat st {};
        ASSERT_EQ(stat("/etc/rsyncd.secrets", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.rsyncdConf || c.secrets ? 0640u : 0600u);
        const std::string group = *ReadIfExists("/etc/group");
        EXPECT_NE(group.find(std::string(kSmmsp) + (c.smmsp ? ",admin\n" : "\n")), std::string::npos) << group;
        const std::string info = *ReadIfExists("/etc/vexainfo.conf");
        EXPECT_NE(info.find(c.ftp ? "ftphighport=\"55663\"" : "ftphighport=\"65535\""), std::string::npos) << info;
        // "jpn" goes back to the default after flashing: the board's serial
        // number is not one of region "M".
        EXPECT_NE(info.find(c.codepage ? "codepage=\"enu\"" : "codepage=\"932\""), std::string::npos) << info;
        EXPECT_EQ(info.find("codepage_apple") == std::string::npos, c.codepage) << info;
        EXPECT_EQ(info.find("codepage_mediaservice=\"enu\"") != std::string::npos, c.codepage) << info;
    }
}

} // namespace
