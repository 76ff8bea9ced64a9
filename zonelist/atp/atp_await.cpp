// Waits for the responses of the outstanding request (retransmitting it
// after each silent time-out) or for an incoming request.
#include "atp_internal.h"

#include <cerrno>
#include <ctime>
#include <sys/select.h>
#include <sys/socket.h>

using namespace zonelist;

namespace {

// Waits until the socket is readable, for at most TIMEOUT seconds. 1:
// readable; 0 with errno EINTR: nothing within the time-out, or the wait
// was interrupted four times; -1: the wait failed.
int WaitReadable(int socket, int timeout) {
    for (int attempt = 0;; ++attempt) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval limit = {timeout, 0};
        const int ready = ::select(socket + 1, &readable, nullptr, nullptr, &limit);
        if (ready > 0) return 1;
        if (ready == 0) {
            errno = EINTR;
            return 0;
        }
        if (errno != EINTR) return -1;
        if (attempt == 3) return 0;
        const timespec pause = {0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Gives the socket a receive time-out of SECONDS (> 0) unless it has it;
// false when it cannot have one.
bool SetReceiveTimeout(ATP ah, int seconds) {
    if (seconds <= 0) return false;
    if (ah->receiveTimeout == seconds) return true;
    const int saved = errno;
    const timeval limit = {seconds, 0};
    if (::setsockopt(ah->socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        errno = saved;
        return false;
    }
    ah->receiveTimeout = seconds;
    return true;
}

// The next packet for a wait for responses: what atp_recv_matching (wait
// flag 0) takes once the socket is readable within the request's time-out.
// -1 with errno EINTR when nothing came within it (or the wait was
// interrupted four times), -1 with another errno on a failure. With no
// match in the queue the receive does the waiting itself: one system call
// where a readiness wait and a receive would be two.
int ReceiveWithin(ATP ah, sockaddr_at *from, int *function, char *packet) {
    if (!FindQueued(ah, from, *function, 0xFFFF) && SetReceiveTimeout(ah, ah->timeout)) {
        for (int attempt = 0;; ++attempt) {
            const int length = ReceiveOne(ah, from, function, 0xFFFF, packet, true);
            if (length >= 0) return length;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                errno = EINTR;
                return -1;
            }
            if (errno != EINTR || attempt == 3) return -1;
            const timespec pause = {0, 100 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    const int ready = WaitReadable(ah->socket, ah->timeout);
    if (ready <= 0) return -1;
    return atp_recv_matching(ah, from, function, 0xFFFF, packet, 0);
}

// Sends the release of a completed exactly-once transaction.
void SendRelease(ATP ah) {
    AtpBuffer release = *ah->request;
    release.packet[kAtpControlOffset] = static_cast<char>(ATP_TREL);
    std::memset(release.packet + kAtpUserOffset, 0, ATP_USERSIZE);
    release.length = static_cast<int>(ATP_HDRSIZE + ATP_USERSIZE);
    SendBuffer(ah->socket, &release);
}

// Drops the sent-response records whose release time-out has passed.
void ExpireSentResponses(ATP ah, const timeval &now) {
    for (AtpSentResponse **link = &ah->sent; *link;) {
        AtpSentResponse *record = *link;
        if (now.tv_sec - record->lastUse.tv_sec > record->releaseTimeout) {
            *link = record->next;
            FreeSentResponse(record);
        } else {
            link = &record->next;
        }
    }
}

// A request from a peer: answered again from a sent-response record (0),
// or queued for the caller (0x40).
int TakeRequest(ATP ah, AtpBuffer *pq, const sockaddr_at &from, sockaddr_at *faddr) {
    timeval now;
    gettimeofday(&now, nullptr);
    ExpireSentResponses(ah, now);
    const uint16_t tid = PacketTid(pq->packet);
    for (AtpSentResponse *record = ah->sent; record; record = record->next) {
        if (record->tid != tid || !at_addr_match(&record->addr, &from)) continue;
        record->lastUse = now;
        const uint8_t wanted = static_cast<uint8_t>(pq->packet[kAtpBitmapOffset]);
        for (int seq = 0; seq < ATP_MAXRESP; ++seq)
            if ((wanted & (1u << seq)) && record->responses[seq]) SendBuffer(ah->socket, record->responses[seq]);
        atp_buf_put(pq);
        return 0;
    }
    pq->addr = from;
    *faddr = from;
    pq->next = ah->queue;
    ah->queue = pq;
    return ATP_TREQ;
}

} // namespace

int atp_await(ATP ah, sockaddr_at *faddr, int func) {
    if (!ah || !faddr) {
        errno = EINVAL;
        return -1;
    }
    if (func == 0) func = ATP_FUNCMASK;
    // Waiting for responses: a request is outstanding. Its tries may be
    // used up: the last transmission still has its time-out to be answered
    // in, after which the wait ends with ETIMEDOUT rather than blocking.
    const bool requesting = (func & ATP_TRESP) && ah->respExpected > 0 && ah->request;
    if (requesting && ah->respBitmap == 0) return ATP_TRESP;

    AtpBuffer *pq = atp_buf_get();
    if (!pq) return -1;
    auto fail = [pq](int error) {
        atp_buf_put(pq);
        if (error) errno = error;
        return -1;
    };

    if (requesting) {
        timeval now;
        gettimeofday(&now, nullptr);
        if (now.tv_sec - ah->lastSent.tv_sec > ah->timeout) {
            if (ah->triesLeft == 0) return fail(ETIMEDOUT);
            if (atp_resend(ah) < 0) return fail(0);
        }
    }

    sockaddr_at from;
    std::memset(&from, 0, sizeof from);
    int function = 0;
    int length;
    for (;;) {
        from = *faddr;
        function = func;
        length = requesting ? ReceiveWithin(ah, &from, &function, pq->packet)
                            : atp_recv_matching(ah, &from, &function, 0xFFFF, pq->packet, 0);
        if (length >= 0) break;
        if (!requesting || errno != EINTR) return fail(0);
        if (ah->triesLeft == 0) return fail(ETIMEDOUT);
        if (atp_resend(ah) < 0) return fail(0);
    }
    if (length == 0) {
        atp_buf_put(pq);
        return 0;
    }

    pq->length = length;
    if (function == ATP_TREQ) return TakeRequest(ah, pq, from, faddr);

    // A response.
    const uint8_t control = PacketControl(pq->packet);
    const int seq = static_cast<uint8_t>(pq->packet[kAtpBitmapOffset]);
    if (requesting && seq < ATP_MAXRESP && (ah->respBitmap & (1u << seq)) &&
        PacketTid(pq->packet) == PacketTid(ah->request->packet)) {
        ah->respBitmap = static_cast<uint8_t>(ah->respBitmap & ~(1u << seq));
        if (ah->responses[seq]) atp_buf_put(ah->responses[seq]);
        pq->addr = from;
        ah->responses[seq] = pq;
        if (control & ATP_EOM) ah->respBitmap = static_cast<uint8_t>(ah->respBitmap & ((1u << seq) - 1));
        if (control & ATP_STS) {
            ah->request->packet[kAtpBitmapOffset] = static_cast<char>(ah->respBitmap);
            if (SendBuffer(ah->socket, ah->request) < 0) return -1;
        }
    } else {
        atp_buf_put(pq);
    }
    if (ah->respBitmap == 0 && ah->request && (PacketControl(ah->request->packet) & ATP_XO)) SendRelease(ah);
    if (ah->respBitmap == 0) {
        *faddr = from;
        return ATP_TRESP;
    }
    if (ah->triesLeft > 0 || ah->triesLeft == -1) return 0;
    errno = ETIMEDOUT;
    return -1;
}
