// A board with a bond: eth0 and eth1 under bond0, a 100 Mbit/s link and a
// jumbo-frame eth0 (see CMakeLists.txt).
#include "board_test.h"
#include "net_support.h"

#include <gtest/gtest.h>

namespace {

using simtest::Socket;

// The interfaces must appear as lo, eth0, eth1, bond0; each must be up and running and carry only
// its bonding flag (IFF_SLAVE for members, IFF_MASTER for bond0, none for lo), and each must have
// its profile MTU, with eth0 at 9000.
TEST(BondBoard, ListsItsInterfacesWithBondingFlags) {
    EXPECT_EQ(simtest::ProcNetDevNames(), (std::vector<std::string>{"lo", "eth0", "eth1", "bond0"}));
    Socket sock;
    struct Case {
        const char *name;
        int bonding;
        int mtu;
    } cases[] = {
        {"eth0", IFF_SLAVE, 9000},
        {"eth1", IFF_SLAVE, 1500},
        {"bond0", IFF_MASTER, 1500},
        {"lo", 0, 65536},
    };
    for (const auto &c : cases) {
        int flags = sock.Flags(c.name);
        ASSERT_NE(flags, -1) << c.name;
        EXPECT_EQ(flags & (IFF_MASTER | IFF_SLAVE), c.bonding) << c.name;
        EXPECT_EQ(flags & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING) << c.name;
        EXPECT_EQ(sock.Mtu(c.name), c.mtu) << c.name;
    }
}

TEST(BondBoard, EveryInterfaceButLoReportsTheProfilesSpeed) {
    Socket sock;
    // Both the older and the newer link-settings requests must give the profile's 100 Mbit/s for
    // the slaves and for the bond alike; lo is left out.
    for (const char *name : {"eth0", "eth1", "bond0"}) {
        uint32_t speed = 0;
        int duplex = -1, words = 0;
        ASSERT_EQ(sock.LinkSettings(name, &speed, &duplex), 0) << name;
        EXPECT_EQ(speed, 100u) << name;
        EXPECT_EQ(duplex, DUPLEX_FULL) << name;
        ASSERT_EQ(sock.LinkSettingsNew(name, &speed, &duplex, &words), 0) << name;
        EXPECT_EQ(speed, 100u) << name;
    }
}

// The bond's MTU is set through the same request as any interface's, and the new value must be
// reported back at once.
TEST(BondBoard, MtuOfTheBondChangesLikeAnyOther) {
    Socket sock;
    ASSERT_EQ(sock.SetMtu("bond0", 4000), 0) << std::strerror(errno);
    EXPECT_EQ(sock.Mtu("bond0"), 4000);
    // The flags the fake kernel adds stay after a change.
    EXPECT_EQ(sock.Flags("bond0") & IFF_MASTER, IFF_MASTER);
}

} // namespace
