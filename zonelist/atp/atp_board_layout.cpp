// The transaction layer's memory on the board, a 32-bit PowerPC: a pool
// buffer is 612 bytes, the pool grows by blocks of 6120 bytes, and a handle
// fits in the 100 bytes that atp_open clears. On a 64-bit host the
// pointers make the records larger; there only the packet layout is fixed.
// The board's build (scripts/check-powerpc.sh) checks the 32-bit sizes.
#include "atp.h"

#include <cstddef>

static_assert(ATP_BUFSIZ == 587, "DDP type, 8-byte ATP header and 578 bytes of data");
static_assert(sizeof(sockaddr_at) == 16, "family, socket number, network, node and padding");

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(AtpBuffer) == 612, "a pool buffer is 612 bytes on the board");
static_assert(offsetof(AtpBuffer, packet) == 24, "link, length and peer address precede the packet");
static_assert(ATP_POOL_GROWTH * sizeof(AtpBuffer) == 6120, "the pool grows by one block of 6120 bytes");
static_assert(sizeof(AtpHandle) <= 100, "clearing the first 100 bytes of a buffer clears a whole handle");
static_assert(sizeof(AtpSentResponse) <= sizeof(AtpBuffer), "a sent-response record lives in a pool buffer");
#endif
