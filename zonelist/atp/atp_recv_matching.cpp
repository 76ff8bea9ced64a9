// Receives the next packet that matches a function mask, a TID mask and an
// expected peer: first from the handle's queue, then from the socket.
// Packets that do not match are queued for later; releases of exactly-once
// transactions are handled on the way.
#include "atp_internal.h"

#include <cerrno>
#include <sys/socket.h>

using namespace zonelist;

namespace {

bool Matches(const char *packet, int funcMask, uint16_t tidMask, const sockaddr_at *want, const sockaddr_at *from) {
    const int function = PacketControl(packet) & ATP_FUNCMASK;
    const uint16_t tid = PacketTid(packet);
    return (function & ~funcMask) == 0 && tid == (tidMask & tid) && at_addr_match(want, from);
}

// Drops the sent-response record of a released transaction.
void Release(ATP ah, const sockaddr_at *from, uint16_t tid) {
    for (AtpSentResponse **link = &ah->sent; *link; link = &(*link)->next) {
        AtpSentResponse *record = *link;
        if (record->tid == tid && record->addr.sat_port == from->sat_port &&
            record->addr.sat_addr.s_net == from->sat_addr.s_net &&
            record->addr.sat_addr.s_node == from->sat_addr.s_node) {
            *link = record->next;
            FreeSentResponse(record);
            return;
        }
    }
}

} // namespace

namespace zonelist {

AtpBuffer **FindQueued(ATP ah, const sockaddr_at *want, int func, uint16_t tid) {
    for (AtpBuffer **link = &ah->queue; *link; link = &(*link)->next)
        if (Matches((*link)->packet, func, tid, want, &(*link)->addr)) return link;
    return nullptr;
}

int ReceiveOne(ATP ah, sockaddr_at *faddr, int *func, uint16_t tid, char *rbuf, bool timed) {
    sockaddr_at from;
    ssize_t received;
    for (;;) {
        socklen_t fromLength = sizeof from;
        std::memset(&from, 0, sizeof from);
        received = ::recvfrom(ah->socket, rbuf, ATP_BUFSIZ, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        // The receive time-out a wait for responses gave the socket does not
        // end a receive that has no time-out of its own.
        if (received >= 0 || timed || ah->receiveTimeout == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    if (received < 0) return -1;
    if (received <= 4 || static_cast<uint8_t>(rbuf[kAtpTypeOffset]) != DDPTYPE_ATP) return 0;
    const int function = PacketControl(rbuf) & ATP_FUNCMASK;
    if (function == ATP_TREL) {
        Release(ah, &from, PacketTid(rbuf));
        return 0;
    }
    if (Matches(rbuf, *func, tid, faddr, &from)) {
        *func = function;
        *faddr = from;
        return static_cast<int>(received);
    }
    AtpBuffer *buffer = atp_buf_get();
    if (!buffer) return -1;
    std::memcpy(buffer->packet, rbuf, static_cast<size_t>(received));
    buffer->length = static_cast<int>(received);
    buffer->addr = from;
    buffer->next = ah->queue;
    ah->queue = buffer;
    return 0;
}

} // namespace zonelist

int atp_recv_matching(ATP ah, sockaddr_at *faddr, int *func, uint16_t tid, char *rbuf, int wait) {
    if (AtpBuffer **link = FindQueued(ah, faddr, *func, tid)) {
        AtpBuffer *queued = *link;
        *faddr = queued->addr;
        *func = PacketControl(queued->packet) & ATP_FUNCMASK;
        const int length = queued->length;
        std::memcpy(rbuf, queued->packet, static_cast<size_t>(length));
        *link = queued->next;
        atp_buf_put(queued);
        return length;
    }
    for (;;) {
        const int length = ReceiveOne(ah, faddr, func, tid, rbuf, false);
        if (length != 0 || !wait) return length;
    }
}
