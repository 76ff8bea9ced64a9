// Sends a transaction request and, unless its time-out is 0, keeps it as
// the handle's outstanding request for retransmission.
#include "atp_internal.h"

#include <cerrno>

using namespace zonelist;

namespace {

// Lays out a TReq packet in the buffer.
void atp_build_request(AtpBuffer *buffer, const AtpBlock *block, uint8_t flags, uint8_t bitmap, uint16_t tid) {
    // The header fields come first, then the caller's request data at kAtpUserOffset. The packet
    // length is requestLength plus ATP_HDRSIZE.
    char *packet = buffer->packet;
    packet[kAtpTypeOffset] = static_cast<char>(DDPTYPE_ATP);
    packet[kAtpControlOffset] = static_cast<char>(flags | ATP_TREQ);
    packet[kAtpBitmapOffset] = static_cast<char>(bitmap);
    SetPacketTid(packet, tid);
    std::memcpy(packet + kAtpUserOffset, block->requestData, static_cast<size_t>(block->requestLength));
    buffer->length = block->requestLength + static_cast<int>(ATP_HDRSIZE);
    buffer->addr = *block->addr;
}

} // namespace

int atp_sreq(ATP ah, AtpBlock *block, int respcount, uint8_t flags) {
    // requestLength must lie between ATP_USERSIZE and ATP_USERSIZE + ATP_MAXDATA, and tries must
    // be positive or -1.
    if (!ah || !block || !block->addr || !block->requestData ||
        block->requestLength < static_cast<int>(ATP_USERSIZE) ||
        block->requestLength > static_cast<int>(ATP_USERSIZE + ATP_MAXDATA) || respcount < 0 ||
        respcount > ATP_MAXRESP || block->timeout < 0 || (block->tries <= 0 && block->tries != -1)) {
        errno = EINVAL;
        return -1;
    }
    // Frees any responses left over from the previous request, so the response slots start empty.
    for (AtpBuffer *&response : ah->responses) {
        if (response) atp_buf_put(response);
        response = nullptr;
    }
    // One bit per expected response: respcount 3 gives 0b111 (7), and respcount 0 gives an empty
    // bitmap.
    const uint8_t bitmap = static_cast<uint8_t>((1u << respcount) - 1);
    block->bitmap = bitmap;

    AtpBuffer *buffer = atp_buf_get();
    if (!buffer) return -1;
    const uint16_t tid = ah->nextTid++;
    atp_build_request(buffer, block, flags, bitmap, tid);

    // The send time is stamped before sending, the same way atp_resend does it.
    gettimeofday(&ah->lastSent, nullptr);
    if (SendBuffer(ah->socket, buffer) < 0) {
        atp_buf_put(buffer);
        return -1;
    }
    // With a time-out of 0, the packet is not kept for retransmission and no responses are
    // expected.
    if (block->timeout == 0) {
        atp_buf_put(buffer);
        ah->respExpected = 0;
        return 0;
    }
    // The new packet replaces any previously outstanding request.
    if (ah->request) atp_buf_put(ah->request);
    ah->request = buffer;
    ah->timeout = block->timeout;
    // This send already used one try, so tries 3 leaves 2 resends. -1 stays -1, and atp_resend
    // never counts it down.
    ah->triesLeft = block->tries == -1 ? -1 : block->tries - 1;
    ah->respBitmap = bitmap;
    ah->respExpected = respcount;
    return 0;
}
