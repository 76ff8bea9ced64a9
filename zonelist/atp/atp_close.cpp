// Closes a handle: every buffer it holds goes back to the pool, then the
// handle itself, then the socket is closed.
#include "atp_internal.h"

#include <cerrno>
#include <unistd.h>

int atp_close(ATP ah) {
    if (!ah) {
        errno = EINVAL;
        return -1;
    }
    while (AtpBuffer *queued = ah->queue) {
        ah->queue = queued->next;
        atp_buf_put(queued);
    }
    while (AtpSentResponse *record = ah->sent) {
        ah->sent = record->next;
        zonelist::FreeSentResponse(record);
    }
    if (ah->request) atp_buf_put(ah->request);
    for (AtpBuffer *response : ah->responses)
        if (response) atp_buf_put(response);
    const int fd = ah->socket;
    atp_buf_put(reinterpret_cast<AtpBuffer *>(ah));
    return ::close(fd) < 0 ? -1 : 0;
}
