// The requesting side of the AppleTalk Transaction Protocol over the
// kernel's AppleTalk datagram (DDP) sockets: a handle on a socket, a
// transaction request, up to eight responses collected with retransmission
// and time-out, and release of everything again. All packet buffers come
// from a private pool that grows ten buffers at a time and never shrinks.
//
// Results follow the system-call convention: 0 (or a count), or -1 with
// errno set.
#ifndef ZONELIST_ATP_H
#define ZONELIST_ATP_H

#include <cstddef>
#include <cstdint>
#include <netatalk/at.h>
#include <sys/time.h>
#include <sys/uio.h>

inline constexpr uint8_t DDPTYPE_ATP = 3;
inline constexpr uint8_t ATP_TREQ = 0x40;
inline constexpr uint8_t ATP_TRESP = 0x80;
inline constexpr uint8_t ATP_TREL = 0xC0;
inline constexpr uint8_t ATP_FUNCMASK = 0xC0;
inline constexpr uint8_t ATP_XO = 0x20;
inline constexpr uint8_t ATP_EOM = 0x10;
inline constexpr uint8_t ATP_STS = 0x08;
inline constexpr size_t ATP_USERSIZE = 4;
inline constexpr size_t ATP_MAXDATA = 578;
// DDP type byte, control, bitmap or sequence, TID.
inline constexpr size_t ATP_HDRSIZE = 5;
// The largest packet received: the header, the user bytes and the data.
inline constexpr size_t ATP_BUFSIZ = ATP_HDRSIZE + ATP_USERSIZE + ATP_MAXDATA; // 587
inline constexpr int ATP_MAXRESP = 8;
// Buffers the pool allocates at once.
inline constexpr int ATP_POOL_GROWTH = 10;

// One pool buffer: a stored packet with its peer.
struct AtpBuffer {
    AtpBuffer *next;
    int length;       // bytes of the packet
    sockaddr_at addr; // the peer it came from or goes to
    char packet[ATP_BUFSIZ];
};

// An exactly-once transaction this socket answered (kept for release).
struct AtpSentResponse {
    AtpSentResponse *next;
    sockaddr_at addr;
    uint16_t tid;
    timeval lastUse;
    int releaseTimeout; // seconds
    AtpBuffer *responses[ATP_MAXRESP];
};

struct AtpHandle {
    int socket;
    sockaddr_at local; // as bound, with the socket number the kernel chose
    uint16_t nextTid;
    AtpSentResponse *sent;
    AtpBuffer *queue;   // received packets not yet consumed
    int triesLeft;      // -1: retransmit for ever
    int timeout;        // seconds of the outstanding request; -1 at creation
    int respExpected;   // 0: no request outstanding
    uint8_t respBitmap; // responses still missing
    AtpBuffer *request; // kept for retransmission
    timeval lastSent;
    AtpBuffer *responses[ATP_MAXRESP];
    int receiveTimeout; // seconds of the socket's receive time-out; 0 while none is set
};
using ATP = AtpHandle *;

// Filled by the caller; serves a request and then its responses.
struct AtpBlock {
    sockaddr_at *addr;
    union {
        const char *requestData; // user bytes, then data
        iovec *responseVectors;
    };
    union {
        int requestLength; // 4..582
        int vectorCount;   // 1..8; on return the number filled
    };
    int tries;   // >= 1, or -1 for ever
    int timeout; // seconds; 0: send without waiting for responses
    uint8_t bitmap;
};

// One pool buffer, or null (ENOBUFS). atp_buf_put: 0, or -1 for null.
AtpBuffer *atp_buf_get();
int atp_buf_put(AtpBuffer *buffer);

// A DDP socket, bound to *addr (the bound address read back into it)
// when addr is given; -1 on failure.
int ddp_socket_open(sockaddr_at *addr);

// A handle on a socket bound to PORT (0: any dynamic socket) at the given
// net/node (null: 0/0); null with errno set on failure.
ATP atp_open(uint8_t port, const atalk_addr *saddr);
int atp_sreq(ATP ah, AtpBlock *block, int respcount, uint8_t flags);
int atp_rresp(ATP ah, AtpBlock *block);
int atp_close(ATP ah);

// 0x80 all responses in, 0x40 a request arrived, 0 nothing complete, -1.
int atp_await(ATP ah, sockaddr_at *faddr, int func);
// The length of a matching packet copied into rbuf (ATP_BUFSIZ bytes),
// 0 when none is at hand and wait is 0, -1 on a socket or pool error.
int atp_recv_matching(ATP ah, sockaddr_at *faddr, int *func, uint16_t tid, char *rbuf, int wait);
int atp_resend(ATP ah);
// Whether every non-zero field (socket, network, node) of WANT equals GOT's.
bool at_addr_match(const sockaddr_at *want, const sockaddr_at *got);

#endif
