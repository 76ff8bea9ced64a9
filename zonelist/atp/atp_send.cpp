// Sending a stored packet, and the addresses ATP compares.
#include "atp_internal.h"

#include <cerrno>
#include <sys/socket.h>

namespace zonelist {

// Succeeds only when sendto takes the whole packet; a short send counts as a failure with errno
// EIO.
int SendBuffer(int socket, const AtpBuffer *buffer) {
    const ssize_t sent = ::sendto(socket, buffer->packet, static_cast<size_t>(buffer->length), 0,
                                  reinterpret_cast<const sockaddr *>(&buffer->addr), sizeof buffer->addr);
    if (sent < 0) return -1;
    if (sent < buffer->length) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Returns each held response buffer, then the record itself, to the buffer pool through
// atp_buf_put.
void FreeSentResponse(AtpSentResponse *record) {
    for (AtpBuffer *&response : record->responses) {
        if (response) atp_buf_put(response);
        response = nullptr;
    }
    atp_buf_put(reinterpret_cast<AtpBuffer *>(record));
}

} // namespace zonelist

// A zero port, net or node in WANT matches any value. For example, port 0, net 5, node 0 matches
// every node and port on net 5. A null address on either side never matches.
bool at_addr_match(const sockaddr_at *want, const sockaddr_at *got) {
    if (!want || !got) return false;
    if (want->sat_port && want->sat_port != got->sat_port) return false;
    if (want->sat_addr.s_net && want->sat_addr.s_net != got->sat_addr.s_net) return false;
    if (want->sat_addr.s_node && want->sat_addr.s_node != got->sat_addr.s_node) return false;
    return true;
}
