// The ATP layer's packet handling: a request goes out, then the input is
// sent to the handle as packets from a peer (each a length byte and that
// many bytes; a first byte of 0xFF in a packet takes the request's TID),
// and the handle takes in whatever is waiting.
#include "atp/atp.h"

#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int PeerSocket(sockaddr_at *addr) {
    int fd = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
    std::memset(addr, 0, sizeof *addr);
    addr->sat_family = AF_APPLETALK;
    addr->sat_port = 60;
    ::bind(fd, reinterpret_cast<sockaddr *>(addr), sizeof *addr);
    socklen_t length = sizeof *addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(addr), &length);
    return fd;
}

bool Readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

void Drain(int fd) {
    char buf[1024];
    while (Readable(fd)) ::recv(fd, buf, sizeof buf, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static sockaddr_at peer;
    static int peerFd = PeerSocket(&peer);
    if (size < 2 || peerFd < 0) return 0;
    ATP ah = atp_open(0, nullptr);
    if (!ah) return 0;

    const char user[4] = {8, 0, 0, 1};
    sockaddr_at target = peer;
    AtpBlock block{};
    block.addr = &target;
    block.requestData = user;
    block.requestLength = sizeof user;
    block.tries = 2;
    block.timeout = 1;
    const int respcount = data[0] % 9;
    const uint8_t flags = data[1] & (ATP_XO | ATP_EOM | ATP_STS);
    if (atp_sreq(ah, &block, respcount, flags) == 0) {
        const uint16_t tid = static_cast<uint16_t>(ah->nextTid - 1);
        for (size_t at = 2; at < size;) {
            size_t length = data[at++];
            if (length > size - at) length = size - at;
            std::string packet(reinterpret_cast<const char *>(data + at), length);
            at += length;
            if (length >= 5 && static_cast<uint8_t>(packet[0]) == 0xFF) {
                packet[0] = static_cast<char>(DDPTYPE_ATP);
                packet[3] = static_cast<char>(tid >> 8);
                packet[4] = static_cast<char>(tid & 0xFF);
            }
            ::sendto(peerFd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&ah->local),
                     sizeof ah->local);
        }
        const int mask = (data[1] & 1) ? ATP_TRESP : 0;
        while (Readable(ah->socket)) {
            sockaddr_at from = target;
            const int result = atp_await(ah, &from, mask);
            // With no response wanted there is nothing to collect (and
            // atp_rresp would wait for the socket).
            if (result == ATP_TRESP && respcount > 0) {
                static char vectors[ATP_MAXRESP][ATP_USERSIZE + ATP_MAXDATA];
                iovec iov[ATP_MAXRESP];
                for (int i = 0; i < ATP_MAXRESP; ++i) iov[i] = {vectors[i], sizeof vectors[i]};
                block.responseVectors = iov;
                block.vectorCount = ATP_MAXRESP;
                atp_rresp(ah, &block);
                break;
            }
            if (result < 0 || result == ATP_TRESP) break;
            if (result == ATP_TREQ) {
                // A request arrived: take it, as a responder's request
                // reader does (it stays queued until then).
                int function = ATP_TREQ;
                static char packet[ATP_BUFSIZ];
                sockaddr_at requester = from;
                atp_recv_matching(ah, &requester, &function, 0xFFFF, packet, 0);
            }
        }
    }
    atp_close(ah);
    Drain(peerFd);
    return 0;
}
