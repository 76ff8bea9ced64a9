// AppleTalk datagram (DDP) sockets, carried as UDP datagrams over the
// board's loopback interface. Every node of the simulated AppleTalk network
// lives on loopback: the DDP address (net, node, socket) is the UDP address
//
//     127.<net high byte>.<net low byte>.<node> : 20000 + socket
//
// so a peer program binds the node it plays and every board (its own
// network namespace) is an AppleTalk network of its own. Net 0 and node 0
// stand for this node, whose address is "appletalk.node=NET.NODE" of the
// state file (read once per process; 1.1 when missing). A bind to socket 0
// takes the first free dynamic socket (128-254), as does the first send of
// an unbound socket. The bytes of a datagram are the bytes the program
// sends, the DDP type first, as on Linux; sends of more than 587 bytes fail
// with EMSGSIZE. Readiness (select, poll) is the UDP socket's own.
//
// Intercepted: socket (AF_APPLETALK, SOCK_DGRAM), bind, getsockname,
// sendto, recvfrom, close. Other calls on the descriptor (read, recv,
// send on a connected socket, fcntl) reach the UDP socket as they are.
#include "fakekernel.h"

#include <arpa/inet.h>
#include <netatalk/at.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fakekernel;

constexpr int kPortBase = 20000;
constexpr int kFirstDynamicSocket = 128;
constexpr int kLastSocket = 254;
constexpr size_t kMaxDatagram = 587; // DDP_MAXSZ

// Descriptors that are AppleTalk sockets, and those of them known to be
// bound (a send then needs no look at the socket's name first).
constexpr int kMaxTrackedFd = 65536;
unsigned char gAppleTalkFds[kMaxTrackedFd / 8];
unsigned char gBoundFds[kMaxTrackedFd / 8];

void *gRealSocket, *gRealBind, *gRealGetsockname, *gRealSendto, *gRealRecvfrom, *gRealClose;

// This node, once known.
bool gThisNodeKnown = false;
unsigned gThisNet = 1, gThisNode = 1;

bool Test(const unsigned char *bits, int fd) { return fd >= 0 && fd < kMaxTrackedFd && (bits[fd / 8] >> (fd % 8)) & 1; }

void Mark(unsigned char *bits, int fd, bool on) {
    if (fd < 0 || fd >= kMaxTrackedFd) return;
    const unsigned char bit = static_cast<unsigned char>(1u << (fd % 8));
    if (on) bits[fd / 8] |= bit;
    else bits[fd / 8] &= static_cast<unsigned char>(~bit);
}

bool IsAppleTalk(int fd) { return Test(gAppleTalkFds, fd); }

void Track(int fd, bool appleTalk) {
    Mark(gAppleTalkFds, fd, appleTalk);
    Mark(gBoundFds, fd, false);
}

int Fail(int error) {
    errno = error;
    return -1;
}

void LoadThisNode() {
    if (gThisNodeKnown) return;
    SavedErrno keep;
    gThisNodeKnown = true;
    char value[32];
    if (!StateGet("appletalk.node", value, sizeof value)) return;
    const char *p = value;
    unsigned long long net = 0, node = 0;
    if (!ParseUnsigned(p, &p, &net) || *p != '.' || !ParseUnsigned(p + 1, &p, &node) || *p || net == 0 ||
        net > 0xFFFE || node == 0 || node > 0xFE)
        return;
    gThisNet = static_cast<unsigned>(net);
    gThisNode = static_cast<unsigned>(node);
}

// The UDP address of a DDP address; net 0 and node 0 are this node's.
sockaddr_in ToInet(unsigned net, unsigned node, unsigned socket) {
    LoadThisNode();
    if (net == 0) net = gThisNet;
    if (node == 0) node = gThisNode;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(kPortBase + socket));
    in.sin_addr.s_addr = htonl((127u << 24) | (net << 8) | node);
    return in;
}

// The DDP address of a UDP address; zeros where it is none.
sockaddr_at ToAppleTalk(const sockaddr_in &in) {
    sockaddr_at at{};
    at.sat_family = AF_APPLETALK;
    const uint32_t host = ntohl(in.sin_addr.s_addr);
    const int port = ntohs(in.sin_port);
    if (in.sin_family != AF_INET || (host >> 24) != 127 || port <= kPortBase || port > kPortBase + kLastSocket)
        return at;
    at.sat_port = static_cast<uint8_t>(port - kPortBase);
    at.sat_addr.s_net = htons(static_cast<uint16_t>((host >> 8) & 0xFFFF));
    at.sat_addr.s_node = static_cast<uint8_t>(host & 0xFF);
    return at;
}

// Copies ADDR into the caller's area of *LEN bytes, as the kernel does.
void CopyOut(const sockaddr_at &addr, sockaddr *out, socklen_t *len) {
    if (!out || !len) return;
    const socklen_t n = *len < sizeof addr ? *len : static_cast<socklen_t>(sizeof addr);
    const auto *from = reinterpret_cast<const unsigned char *>(&addr);
    auto *to = reinterpret_cast<unsigned char *>(out);
    for (socklen_t i = 0; i < n; ++i) to[i] = from[i];
    *len = sizeof addr;
}

using BindFn = int (*)(int, const sockaddr *, socklen_t);
using GetsocknameFn = int (*)(int, sockaddr *, socklen_t *);

// Binds to the DDP address; socket 0: the first free dynamic socket.
int BindAppleTalk(int fd, unsigned net, unsigned node, unsigned socket) {
    auto realBind = Next<BindFn>(&gRealBind, "bind");
    if (!realBind) return Fail(ENOSYS);
    if (socket != 0) {
        const sockaddr_in in = ToInet(net, node, socket);
        const int result = realBind(fd, reinterpret_cast<const sockaddr *>(&in), sizeof in);
        if (result == 0) Mark(gBoundFds, fd, true);
        return result;
    }
    for (unsigned s = kFirstDynamicSocket; s <= kLastSocket; ++s) {
        const sockaddr_in in = ToInet(net, node, s);
        if (realBind(fd, reinterpret_cast<const sockaddr *>(&in), sizeof in) == 0) {
            Mark(gBoundFds, fd, true);
            return 0;
        }
        if (errno != EADDRINUSE) return -1;
    }
    return Fail(EADDRINUSE);
}

// The UDP address the socket is bound to; port 0 when unbound.
bool BoundInet(int fd, sockaddr_in *in) {
    auto realGetsockname = Next<GetsocknameFn>(&gRealGetsockname, "getsockname");
    socklen_t len = sizeof *in;
    *in = sockaddr_in{};
    return realGetsockname && realGetsockname(fd, reinterpret_cast<sockaddr *>(in), &len) == 0;
}

} // namespace

FAKEKERNEL_EXPORT int socket(int domain, int type, int protocol) noexcept {
    using SocketFn = int (*)(int, int, int);
    auto realSocket = Next<SocketFn>(&gRealSocket, "socket");
    if (!realSocket) return Fail(ENOSYS);
    if (domain != AF_APPLETALK) {
        const int fd = realSocket(domain, type, protocol);
        Track(fd, false);
        return fd;
    }
    const int flags = type & (SOCK_NONBLOCK | SOCK_CLOEXEC);
    if ((type & ~flags) != SOCK_DGRAM) return Fail(ESOCKTNOSUPPORT);
    if (protocol != 0) return Fail(EPROTONOSUPPORT);
    const int fd = realSocket(AF_INET, SOCK_DGRAM | flags, 0);
    if (fd < 0) return fd;
    if (fd >= kMaxTrackedFd) {
        auto realClose = Next<int (*)(int)>(&gRealClose, "close");
        if (realClose) realClose(fd);
        return Fail(EMFILE);
    }
    Track(fd, true);
    return fd;
}

FAKEKERNEL_EXPORT int bind(int fd, const sockaddr *addr, socklen_t len) noexcept {
    if (!IsAppleTalk(fd)) {
        auto realBind = Next<BindFn>(&gRealBind, "bind");
        if (!realBind) return Fail(ENOSYS);
        return realBind(fd, addr, len);
    }
    if (!addr || len < sizeof(sockaddr_at)) return Fail(EINVAL);
    const auto *at = reinterpret_cast<const sockaddr_at *>(addr);
    if (at->sat_family != AF_APPLETALK) return Fail(EAFNOSUPPORT);
    if (at->sat_port > kLastSocket) return Fail(EINVAL);
    return BindAppleTalk(fd, ntohs(at->sat_addr.s_net), at->sat_addr.s_node, at->sat_port);
}

FAKEKERNEL_EXPORT int getsockname(int fd, sockaddr *addr, socklen_t *len) noexcept {
    if (!IsAppleTalk(fd)) {
        auto realGetsockname = Next<GetsocknameFn>(&gRealGetsockname, "getsockname");
        if (!realGetsockname) return Fail(ENOSYS);
        return realGetsockname(fd, addr, len);
    }
    if (!addr || !len) return Fail(EFAULT);
    sockaddr_in in;
    if (!BoundInet(fd, &in)) return -1;
    sockaddr_at at{};
    at.sat_family = AF_APPLETALK;
    if (in.sin_port != 0) at = ToAppleTalk(in);
    CopyOut(at, addr, len);
    return 0;
}

FAKEKERNEL_EXPORT ssize_t sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *addr,
                                 socklen_t addrLen) {
    using SendtoFn = ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t);
    auto realSendto = Next<SendtoFn>(&gRealSendto, "sendto");
    if (!realSendto) return Fail(ENOSYS);
    if (!IsAppleTalk(fd) || !addr) return realSendto(fd, buf, len, flags, addr, addrLen);
    if (addrLen < sizeof(sockaddr_at)) return Fail(EINVAL);
    const auto *at = reinterpret_cast<const sockaddr_at *>(addr);
    if (at->sat_family != AF_APPLETALK) return Fail(EAFNOSUPPORT);
    if (at->sat_port == 0 || at->sat_port > kLastSocket) return Fail(EINVAL);
    if (len > kMaxDatagram) return Fail(EMSGSIZE);
    if (!Test(gBoundFds, fd)) {
        sockaddr_in bound;
        if (!BoundInet(fd, &bound)) return -1;
        if (bound.sin_port != 0) Mark(gBoundFds, fd, true);
        else if (BindAppleTalk(fd, 0, 0, 0) < 0) return -1;
    }
    const sockaddr_in to = ToInet(ntohs(at->sat_addr.s_net), at->sat_addr.s_node, at->sat_port);
    return realSendto(fd, buf, len, flags, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

FAKEKERNEL_EXPORT ssize_t recvfrom(int fd, void *buf, size_t len, int flags, sockaddr *addr,
                                   socklen_t *addrLen) {
    using RecvfromFn = ssize_t (*)(int, void *, size_t, int, sockaddr *, socklen_t *);
    auto realRecvfrom = Next<RecvfromFn>(&gRealRecvfrom, "recvfrom");
    if (!realRecvfrom) return Fail(ENOSYS);
    if (!IsAppleTalk(fd) || !addr) return realRecvfrom(fd, buf, len, flags, addr, addrLen);
    if (!addrLen) return Fail(EFAULT);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = realRecvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n < 0) return n;
    CopyOut(ToAppleTalk(from), addr, addrLen);
    return n;
}

FAKEKERNEL_EXPORT int close(int fd) {
    using CloseFn = int (*)(int);
    auto realClose = Next<CloseFn>(&gRealClose, "close");
    Track(fd, false); // forgets the bound mark too
    if (!realClose) return Fail(ENOSYS);
    return realClose(fd);
}
