// The board's AppleTalk datagram sockets: DDP addresses on loopback, this
// node for net 0 and node 0, dynamic sockets, the DDP size limit, and the
// services entry of the ZIP socket.
#include "board_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netatalk/at.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Builds a DDP address with only family, net, node and socket set; the net goes in network byte
// order, so Ddp(7, 42, 6) stores s_net as htons(7), s_node 42 and sat_port 6.
sockaddr_at Ddp(unsigned net, unsigned node, unsigned socket) {
    sockaddr_at a{};
    a.sat_family = AF_APPLETALK;
    a.sat_addr.s_net = htons(static_cast<uint16_t>(net));
    a.sat_addr.s_node = static_cast<uint8_t>(node);
    a.sat_port = static_cast<uint8_t>(socket);
    return a;
}

// Opens an AppleTalk datagram socket and binds it to ADDR; a failure is recorded as a test
// failure, but the descriptor is still returned, so later calls would see -1.
int Bound(sockaddr_at addr) {
    int fd = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
}

// Returns the socket's own DDP address and also checks that the board reports a full sockaddr_at
// length.
sockaddr_at Name(int fd) {
    sockaddr_at a{};
    socklen_t length = sizeof a;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length), 0);
    EXPECT_EQ(length, sizeof a);
    return a;
}

TEST(BoardAppleTalk, CarriesDatagramsBetweenNodesWithTheirAddresses) {
    // Gives this node the address net 300, node 9, so a socket bound to net 0, node 0 takes that
    // address, as the checks on local show.
    boardtest::SetKernelState("appletalk.node", "300.9");
    int here = Bound(Ddp(0, 0, 0));
    int there = Bound(Ddp(7, 42, 6));
    const sockaddr_at local = Name(here);
    EXPECT_EQ(ntohs(local.sat_addr.s_net), 300);
    EXPECT_EQ(local.sat_addr.s_node, 9);
    EXPECT_EQ(local.sat_port, 128) << "the first dynamic socket";
    // The mapping onto loopback, as documented.
    sockaddr_in in{};
    socklen_t inLength = sizeof in;
    ASSERT_EQ(::syscall(SYS_getsockname, there, &in, &inLength), 0);
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), (127u << 24) | (7u << 8) | 42u);
    EXPECT_EQ(ntohs(in.sin_port), 20006);

    const std::string packet = std::string("\x03\x40\x01\x12\x34", 5) + "ZIP!";
    sockaddr_at to = Ddp(7, 42, 6);
    ASSERT_EQ(::sendto(here, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
    char buf[600];
    sockaddr_at from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(::recvfrom(there, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLength),
              static_cast<ssize_t>(packet.size()));
    // The whole payload, first byte included, must arrive unchanged, and the sender must show as
    // node 300.9 on dynamic socket 128.
    EXPECT_EQ(std::string(buf, packet.size()), packet) << "the DDP type comes first, as sent";
    EXPECT_EQ(from.sat_family, AF_APPLETALK);
    EXPECT_EQ(ntohs(from.sat_addr.s_net), 300);
    EXPECT_EQ(from.sat_addr.s_node, 9);
    EXPECT_EQ(from.sat_port, 128);

    // Net 0, node 0: this node.
    int mine = Bound(Ddp(0, 0, 60));
    to = Ddp(0, 0, 60);
    // A datagram to net 0, node 0, socket 60 must reach the socket bound locally at 60; poll waits
    // at most 2000 ms, so a lost datagram fails the test instead of blocking recv.
    ASSERT_EQ(::sendto(there, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 1);
    pollfd p = {mine, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    ASSERT_EQ(::recv(mine, buf, sizeof buf, 0), 1);

    // The DDP limit.
    const std::string large(588, 'x');
    // errno is reset so that EMSGSIZE can only come from this sendto; a 588-byte payload is over
    // the board's DDP limit.
    errno = 0;
    EXPECT_EQ(::sendto(here, large.data(), large.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    for (int fd : {here, there, mine}) EXPECT_EQ(::close(fd), 0);
    // Clears the node setting so later tests see the node address the profile gives.
    boardtest::ClearKernelState("appletalk.node");
}

TEST(BoardAppleTalk, TakesTheNextFreeDynamicSocketAndRefusesWhatDdpDoesNot) {
    int first = Bound(Ddp(0, 0, 0));
    int second = Bound(Ddp(0, 0, 0));
    // Dynamic sockets are handed out in order: if the first bind gets 128, the second gets 129.
    EXPECT_EQ(Name(second).sat_port, Name(first).sat_port + 1);
    // An unbound socket is bound at its first send.
    int unbound = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
    // An unbound socket reports socket 0 until its first send binds it to the next dynamic socket,
    // one past second's.
    EXPECT_EQ(Name(unbound).sat_port, 0);
    sockaddr_at to = Name(first);
    ASSERT_EQ(::sendto(unbound, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 1);
    EXPECT_EQ(Name(unbound).sat_port, Name(second).sat_port + 1);

    errno = 0;
    // Only datagram sockets exist in this family; a stream socket is refused with ESOCKTNOSUPPORT.
    EXPECT_EQ(::socket(AF_APPLETALK, SOCK_STREAM, 0), -1);
    EXPECT_EQ(errno, ESOCKTNOSUPPORT);
    int taken = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
    errno = 0;
    // TO still holds first's address, so binding another socket to it fails with EADDRINUSE.
    EXPECT_EQ(::bind(taken, reinterpret_cast<sockaddr *>(&to), sizeof to), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    // Socket 255 is outside what a bind accepts, so the bind fails with EINVAL.
    sockaddr_at bad = Ddp(0, 0, 255);
    EXPECT_EQ(::bind(taken, reinterpret_cast<sockaddr *>(&bad), sizeof bad), -1);
    EXPECT_EQ(errno, EINVAL);
    for (int fd : {first, second, unbound, taken}) ::close(fd);
}

TEST(BoardAppleTalk, ServicesListTheZipSocket) {
    // Looks up ZIP under the ddp protocol in the board's services database; s_port is kept in
    // network byte order, hence ntohs.
    const servent *zip = getservbyname("zip", "ddp");
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(zip->s_port)), 6);
}

} // namespace
