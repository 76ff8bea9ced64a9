// Sends the outstanding request again, asking only for the responses
// still missing.
#include "atp_internal.h"

#include <cerrno>

using namespace zonelist;

int atp_resend(ATP ah) {
    if (!ah || !ah->request) {
        errno = EINVAL;
        return -1;
    }
    ah->request->packet[kAtpBitmapOffset] = static_cast<char>(ah->respBitmap);
    gettimeofday(&ah->lastSent, nullptr);
    if (SendBuffer(ah->socket, ah->request) < 0) return -1;
    if (ah->triesLeft > 0) --ah->triesLeft;
    return 0;
}
