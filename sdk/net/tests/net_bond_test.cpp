// Interface listings on a board whose "eth0" and "eth1" are enslaved to
// "bond0" (net_bond_test.board): each kind leaves out one side of the bond.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <string>
#include <vector>

namespace {

struct Listed {
    std::vector<std::string> names;
    std::vector<int> flags;
};

Listed Listing(int kind) {
    VEXANETIF records[8];
    const int count = VEXANetGetInterfaceInfo(records, 8, kind);
    EXPECT_GE(count, 0) << "kind " << kind;
    Listed listed;
    for (int i = 0; i < count; ++i) {
        listed.names.emplace_back(records[i].szName);
        listed.flags.push_back(records[i].flags);
    }
    return listed;
}

TEST(NetBond, EachKindLeavesOutOneSideOfTheBond) {
    struct Case {
        int kind;
        std::vector<std::string> names;
    } cases[] = {
        {NETIF_KIND_NO_BOND_MASTER, {"eth0", "eth1"}},
        {NETIF_KIND_NO_BOND_SLAVE, {"bond0"}},
        {NETIF_KIND_ALL, {"bond0", "eth0", "eth1"}},
        {5, {"bond0", "eth0", "eth1"}},
    };
    for (const Case &c : cases) EXPECT_EQ(Listing(c.kind).names, c.names) << "kind " << c.kind;
}

TEST(NetBond, RecordsCarryTheBondingFlags) {
    const Listed all = Listing(NETIF_KIND_ALL);
    ASSERT_EQ(all.names.size(), 3u);
    EXPECT_TRUE(all.flags[0] & IFF_MASTER);
    EXPECT_FALSE(all.flags[0] & IFF_SLAVE);
    for (int i : {1, 2}) {
        EXPECT_TRUE(all.flags[i] & IFF_SLAVE) << all.names[i];
        EXPECT_FALSE(all.flags[i] & IFF_MASTER) << all.names[i];
    }
}

TEST(NetBond, TheMaximumCountsOnlyListedInterfaces) {
    VEXANETIF records[8];
    // Kind 2 finds bond0 although the slaves come before it in the kernel's
    // table: skipped interfaces do not count towards the maximum.
    ASSERT_EQ(VEXANetGetInterfaceInfo(records, 1, NETIF_KIND_NO_BOND_SLAVE), 1);
    EXPECT_STREQ(records[0].szName, "bond0");
    EXPECT_EQ(VEXANetGetInterfaceInfo(nullptr, 8, NETIF_KIND_NO_BOND_MASTER), 2);
    EXPECT_EQ(VEXANetGetInterfaceInfo(nullptr, 0, NETIF_KIND_NO_BOND_SLAVE), 0);
}

} // namespace
