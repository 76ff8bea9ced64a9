// Sets the MTU of an interface the way the administrator's setting does:
// applied to the running interface on gigabit links, stored in the main
// settings file on every link.
#define VEXA_MODULE "net_set_mtu_value"
#include "vexa_internal.h"

#include <cerrno>
#include <ctime>
#include <syslog.h>

namespace {

constexpr int kGigabit = 1000;
// Assumed when the link cannot be queried: the value is only stored.
constexpr int kFallbackSpeed = 100;
// Time the link needs to come back after an MTU change.
constexpr time_t kSettleSeconds = 5;

void WaitSeconds(time_t seconds) {
    struct timespec pause {seconds, 0};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" int VEXANetSetMTUValue(const char *mtu, const char *name) {
    if (!mtu || !name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }

    // The first failure's code, reported when the value was still stored.
    int failure = 0;
    VEXAETHINFO link{-1, -1, -1};
    if (VEXANetGetEthInfo(&link, name) != 0) {
        failure = VLIBErrGet();
        VLIBSyslog(LOG_ERR, "%s:%d Can not get EthInfo(%X).", VEXA_MODULE, __LINE__, failure);
        link.speed = kFallbackSpeed;
    }

    if (link.speed == kGigabit) {
        if (VEXANetSetMTUEth(mtu, name) != 0) {
            const int code = VLIBErrGet();
            if (failure == 0) failure = code;
            VLIBSyslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(0x%04X)", VEXA_MODULE, __LINE__, code);
        }
        WaitSeconds(kSettleSeconds);
    }

    if (VEXANetConfSetMTUValue(mtu, name) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(0x%04X)", VEXA_MODULE, __LINE__, VLIBErrGet());
        return -1;
    }
    if (failure != 0) {
        VEXA_ERR(failure);
        return -1;
    }
    return 0;
}
