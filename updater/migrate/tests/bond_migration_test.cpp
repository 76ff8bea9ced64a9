// The MTU of a bonded interface is migrated for installed builds up to
// 842 when bond0 is the board's only interface besides its slaves and its
// MTU was never stored. The board bonds eth0 and eth1 into bond0.
#include "updater.h"

#include "board_test.h"

#include <gtest/gtest.h>

namespace {

constexpr const char *kConf = "/etc/vexainfo.conf";

TEST(BondMigration, LoneBondWithoutStoredMtu) {
    const std::string info = "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\n";
    struct Case {
        const char *name;
        int build;
        std::string conf;
        bool migrate;
    };
    const Case cases[] = {
        {"build 842", 842, info, true},
        {"build 843", 843, info, false},
        {"stored MTU", 842, info + "bond0_mtu=\"9000\"\n", false},
        {"empty stored MTU", 842, info + "bond0_mtu=\"\"\n", false},
        {"eth0 MTU only", 842, info + "eth0_mtu=\"9000\"\n", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        boardtest::WriteFile(kConf, c.conf);
        UPDTSetMigrationFlags(c.build);
        EXPECT_EQ(gMigration.bondMtu, c.migrate);
    }
}

} // namespace
