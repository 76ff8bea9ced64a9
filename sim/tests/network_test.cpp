// The network of a default board: its own namespace with lo and eth0, real
// MTU changes, and the link settings the fake kernel answers.
#include "board_test.h"
#include "net_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_arp.h>
#include <netinet/in.h>
#include <sys/syscall.h>

namespace {

using simtest::CommandOutput;
using simtest::Socket;

TEST(BoardNetwork, HasOnlyLoAndEth0AllUp) {
    // Exactly these two interfaces, in this order.
    EXPECT_EQ(simtest::ProcNetDevNames(), (std::vector<std::string>{"lo", "eth0"}));
    Socket sock;
    int flags = sock.Flags("eth0");
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);
    // eth0 is neither a bonding master nor a bonding slave, and it is not a loopback interface.
    EXPECT_EQ(flags & (IFF_MASTER | IFF_SLAVE | IFF_LOOPBACK), 0);
    EXPECT_EQ(sock.Flags("lo") & (IFF_UP | IFF_LOOPBACK), IFF_UP | IFF_LOOPBACK);
    EXPECT_EQ(sock.Mtu("eth0"), 1500);

    struct ifreq ifr;
    ASSERT_EQ(sock.Request(SIOCGIFHWADDR, "eth0", ifr), 0);
    EXPECT_EQ(ifr.ifr_hwaddr.sa_family, ARPHRD_ETHER);
    // The hardware address eth0 must report, compared byte for byte.
    const unsigned char expected[6] = {0x02, 0x11, 0x32, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(ifr.ifr_hwaddr.sa_data, expected, 6), 0);
    // Nothing of the host's interfaces is in the board.
    EXPECT_EQ(sock.Flags("peer-eth0"), -1);
    // Flags returns -1 and leaves errno as the request set it.
    EXPECT_EQ(errno, ENODEV);
}

TEST(BoardNetwork, MtuRequestReallyChangesTheInterface) {
    Socket sock;
    // The change must reach the interface itself, as ip(8) shows, and not only the answer to the
    // next request.
    ASSERT_EQ(sock.SetMtu("eth0", 9000), 0) << std::strerror(errno);
    EXPECT_EQ(sock.Mtu("eth0"), 9000);
    EXPECT_NE(CommandOutput("ip link show eth0").find(" mtu 9000 "), std::string::npos);
    // The kernel still refuses what it refuses.
    EXPECT_EQ(sock.SetMtu("eth0", 10), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sock.SetMtu("eth7", 1500), -1);
    EXPECT_EQ(errno, ENODEV);
    // Restores 1500, the MTU the first test expects.
    ASSERT_EQ(sock.SetMtu("eth0", 1500), 0);
    EXPECT_NE(CommandOutput("ip link show eth0").find(" mtu 1500 "), std::string::npos);
}

TEST(BoardNetwork, LinkSettingsComeFromTheProfileForBoardInterfacesOnly) {
    Socket sock;
    uint32_t speed = 0;
    int duplex = -1, words = 0;
    ASSERT_EQ(sock.LinkSettings("eth0", &speed, &duplex), 0) << std::strerror(errno);
    EXPECT_EQ(speed, 1000u);
    EXPECT_EQ(duplex, DUPLEX_FULL);
    // Reset so that the second check reads only values filled in by LinkSettingsNew.
    speed = 0;
    duplex = -1;
    ASSERT_EQ(sock.LinkSettingsNew("eth0", &speed, &duplex, &words), 0) << std::strerror(errno);
    // Negative: the first answer of the size handshake.
    EXPECT_LT(words, 0);
    EXPECT_EQ(speed, 1000u);
    EXPECT_EQ(duplex, DUPLEX_FULL);

    // lo and missing interfaces get the real kernel's answers (past the
    // fake kernel, which wraps the C library's ioctl; under qemu-user the
    // emulator's, which refuses the ethtool requests with ENOSYS).
    auto kernel = [](const char *name, void *data) {
        // Makes the ioctl system call directly, so the answer comes from below the C library's
        // ioctl; the result is 0 or the errno.
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        ifr.ifr_data = static_cast<char *>(data);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        errno = 0;
        const int result = syscall(SYS_ioctl, fd, SIOCETHTOOL, &ifr) == -1 ? errno : 0;
        close(fd);
        return result;
    };
    struct ethtool_cmd cmd {};
    cmd.cmd = ETHTOOL_GSET;
    const int loAnswer = kernel("lo", &cmd), missingAnswer = kernel("eth9", &cmd);
    EXPECT_NE(loAnswer, 0);
    EXPECT_NE(missingAnswer, 0);
    EXPECT_EQ(sock.LinkSettings("lo", &speed, &duplex), -1);
    // For lo and for a missing interface the answer through the socket matches the direct call,
    // errno included.
    EXPECT_EQ(errno, loAnswer);
    EXPECT_EQ(sock.LinkSettings("eth9", &speed, &duplex), -1);
    EXPECT_EQ(errno, missingAnswer);

    // Other ethtool requests reach the real veth driver.
    struct ethtool_drvinfo info {};
    info.cmd = ETHTOOL_GDRVINFO;
    struct ethtool_drvinfo direct {};
    direct.cmd = ETHTOOL_GDRVINFO;
    // driverAnswer is what the kernel itself says; the same request through the C library's ioctl
    // must get the same answer.
    const int driverAnswer = kernel("eth0", &direct);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strcpy(ifr.ifr_name, "eth0");
    ifr.ifr_data = reinterpret_cast<char *>(&info);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    errno = 0;
    EXPECT_EQ(ioctl(fd, SIOCETHTOOL, &ifr) == -1 ? errno : 0, driverAnswer);
    close(fd);
    // The driver name is known only when the kernel answers; if both calls fail, both structures
    // stay zeroed and their empty names still match.
    if (driverAnswer == 0) {
        EXPECT_STREQ(info.driver, "veth");
    }
    EXPECT_STREQ(info.driver, direct.driver);
}

TEST(BoardNetwork, ChangedLinkStateAppliesAtOnce) {
    Socket sock;
    uint32_t speed = 0;
    int duplex = -1, words = 0;
    // Kernel state keys take effect on the next request, on the same socket.
    boardtest::SetKernelState("link.speed", "100");
    boardtest::SetKernelState("link.duplex", "half");
    ASSERT_EQ(sock.LinkSettings("eth0", &speed, &duplex), 0);
    EXPECT_EQ(speed, 100u);
    EXPECT_EQ(duplex, DUPLEX_HALF);
    // A speed value of "unsupported" makes both the old and the new request fail with EOPNOTSUPP.
    boardtest::SetKernelState("link.speed", "unsupported");
    EXPECT_EQ(sock.LinkSettings("eth0", &speed, &duplex), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(sock.LinkSettingsNew("eth0", &speed, &duplex, &words), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);

    boardtest::SetKernelState("ifflags.eth0", "slave");
    EXPECT_EQ(sock.Flags("eth0") & (IFF_MASTER | IFF_SLAVE), IFF_SLAVE);
    // Clearing the keys returns eth0 to 1000 and full duplex, with no bonding flags.
    for (const char *key : {"link.speed", "link.duplex", "ifflags.eth0"}) boardtest::ClearKernelState(key);
    ASSERT_EQ(sock.LinkSettings("eth0", &speed, &duplex), 0);
    EXPECT_EQ(speed, 1000u);
    EXPECT_EQ(duplex, DUPLEX_FULL);
    EXPECT_EQ(sock.Flags("eth0") & (IFF_MASTER | IFF_SLAVE), 0);
}

TEST(BoardNetwork, LoopbackCarriesDatagrams) {
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(a, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in addr lets the kernel pick a port; getsockname writes the chosen port back into
    // addr for sendto.
    ASSERT_EQ(bind(a, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(a, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ASSERT_EQ(sendto(b, "zip", 3, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 3);
    // Zero-filled and larger than the message, so the three received bytes stay NUL-terminated for
    // the string comparison.
    char buf[8] = {};
    EXPECT_EQ(recv(a, buf, sizeof buf, 0), 3);
    EXPECT_STREQ(buf, "zip");
    close(a);
    close(b);
}

} // namespace
