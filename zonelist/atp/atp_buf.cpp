// The buffer pool: a process-wide free list that grows by one block of ten
// buffers when it runs empty. Pool memory is never given back.
#include "atp_internal.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Every pool buffer is one slot: a packet buffer, a handle or a
// sent-response record (612 bytes on the 32-bit board).
union AtpSlot {
    AtpBuffer buffer;
    AtpHandle handle;
    AtpSentResponse sent;
};
static_assert(sizeof(AtpHandle) <= sizeof(AtpBuffer) && sizeof(AtpSentResponse) <= sizeof(AtpBuffer),
              "a handle and a sent-response record live in a pool buffer");

AtpBuffer *gFreeBuffers = nullptr;

} // namespace

AtpBuffer *atp_buf_get() {
    if (!gFreeBuffers) {
        auto *block = static_cast<AtpSlot *>(std::malloc(ATP_POOL_GROWTH * sizeof(AtpSlot)));
        if (!block) {
            errno = ENOBUFS;
            return nullptr;
        }
        for (int i = 0; i < ATP_POOL_GROWTH; ++i)
            block[i].buffer.next = i + 1 < ATP_POOL_GROWTH ? &block[i + 1].buffer : nullptr;
        gFreeBuffers = &block[0].buffer;
    }
    AtpBuffer *buffer = gFreeBuffers;
    gFreeBuffers = buffer->next;
    buffer->next = nullptr;
    return buffer;
}

int atp_buf_put(AtpBuffer *buffer) {
    if (!buffer) return -1;
    buffer->next = gFreeBuffers;
    gFreeBuffers = buffer;
    return 0;
}
