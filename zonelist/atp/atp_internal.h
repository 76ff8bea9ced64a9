// Internals shared by the ATP modules.
//
// Rules for all code here: every buffer comes from the pool and goes back
// to it exactly once (atp_buf_put); a handle owns its queue, its
// outstanding request, its response slots and its sent-response records
// until atp_close; packets are read only within the bytes received; no
// function blocks except in the receive and readiness waits the algorithm
// names. The socket stays blocking; a wait for responses may give it a
// receive time-out (the wait and the receive in one call), and every other
// receive goes on waiting past that time-out.
#ifndef ZONELIST_ATP_INTERNAL_H
#define ZONELIST_ATP_INTERNAL_H

#include "atp.h"

#include <cstring>

namespace zonelist {

// Packet fields.
inline constexpr size_t kAtpTypeOffset = 0;
inline constexpr size_t kAtpControlOffset = 1;
inline constexpr size_t kAtpBitmapOffset = 2; // the sequence number in a response
inline constexpr size_t kAtpTidOffset = 3;
inline constexpr size_t kAtpUserOffset = 5;

inline uint16_t PacketTid(const char *packet) {
    return static_cast<uint16_t>((static_cast<unsigned char>(packet[kAtpTidOffset]) << 8) |
                                 static_cast<unsigned char>(packet[kAtpTidOffset + 1]));
}
inline void SetPacketTid(char *packet, uint16_t tid) {
    packet[kAtpTidOffset] = static_cast<char>(tid >> 8);
    packet[kAtpTidOffset + 1] = static_cast<char>(tid & 0xFF);
}
inline uint8_t PacketControl(const char *packet) { return static_cast<uint8_t>(packet[kAtpControlOffset]); }

// Sends the buffer's packet to its peer; -1 (errno set) unless all of it went.
int SendBuffer(int socket, const AtpBuffer *buffer);

// The link that holds the first queued packet matching FUNC (a function
// mask), TID (a TID mask) and the peer WANT; null when none does.
AtpBuffer **FindQueued(ATP ah, const sockaddr_at *want, int func, uint16_t tid);

// Receives one datagram from the socket and handles it as
// atp_recv_matching does: its length when it matches (*faddr and *func
// set to its source and function), 0 when it did not (a release, not an
// ATP packet, or queued), -1 on a socket or pool error. TIMED: the wait
// ends after the socket's receive time-out with EAGAIN; otherwise it lasts
// until a datagram arrives.
int ReceiveOne(ATP ah, sockaddr_at *faddr, int *func, uint16_t tid, char *rbuf, bool timed);

// Gives every buffer of a sent-response record and the record back.
void FreeSentResponse(AtpSentResponse *record);

} // namespace zonelist

#endif
