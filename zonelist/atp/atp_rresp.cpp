// Collects the responses of the outstanding request into the caller's
// vectors, in sequence order.
#include "atp_internal.h"

#include <cerrno>

int atp_rresp(ATP ah, AtpBlock *block) {
    if (!ah || !block || !block->addr || block->vectorCount < 1 || block->vectorCount > ATP_MAXRESP ||
        !block->responseVectors) {
        errno = EINVAL;
        return -1;
    }
    int result;
    // Waits until atp_await stops returning 0; any result other than ATP_TRESP, such as -1, goes
    // back to the caller unchanged.
    while ((result = atp_await(ah, block->addr, ATP_TRESP)) == 0) {
    }
    if (result != ATP_TRESP) return result;

    int filled = 0;
    // Copies responses in slot order and stops at the first empty slot. A response of length L
    // gives L - kAtpUserOffset payload bytes. If there are more responses than vectors, or a
    // vector is too small, the call fails with EMSGSIZE; the responses copied before that point
    // are already freed and their slots cleared.
    for (; filled < ATP_MAXRESP && ah->responses[filled]; ++filled) {
        AtpBuffer *response = ah->responses[filled];
        const size_t length = static_cast<size_t>(response->length) - zonelist::kAtpUserOffset;
        if (filled >= block->vectorCount || block->responseVectors[filled].iov_len < length) {
            errno = EMSGSIZE;
            return -1;
        }
        std::memcpy(block->responseVectors[filled].iov_base, response->packet + zonelist::kAtpUserOffset, length);
        block->responseVectors[filled].iov_len = length;
        atp_buf_put(response);
        ah->responses[filled] = nullptr;
    }
    // The vector count becomes the number of vectors actually filled.
    block->vectorCount = filled;
    return 0;
}
