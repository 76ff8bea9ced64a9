// Link information of an Ethernet interface: speed and duplex from the
// driver's settings, and the current MTU.
#define VEXA_MODULE "net_get_eth_info"
#include "net_internal.h"

#include <cerrno>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

int32_t SpeedOf(const struct ethtool_cmd &settings) {
    switch (ethtool_cmd_speed(&settings)) {
    case SPEED_10: return 10;
    case SPEED_100: return 100;
    case SPEED_1000: return 1000;
    default: return -1;
    }
}

int32_t DuplexOf(const struct ethtool_cmd &settings) {
    switch (settings.duplex) {
    case DUPLEX_HALF: return 0;
    case DUPLEX_FULL: return 1;
    default: return -1;
    }
}

} // namespace

extern "C" int VEXANetGetEthInfo(VEXAETHINFO *info, const char *name) {
    if (!info || !name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const size_t length = std::strlen(name);
    if (length > vexa::kMaxInterfaceNameLength) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vexa::InterfaceSocket sock(VEXA_MODULE, __LINE__);
    if (!sock) return -1;
    struct ifreq request;
    if (!vexa::InterfaceRequest({name, length}, &request)) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }

    struct ethtool_cmd settings {};
    settings.cmd = ETHTOOL_GSET;
    request.ifr_data = reinterpret_cast<char *>(&settings);
    if (::ioctl(sock.get(), SIOCETHTOOL, &request) == 0) {
        info->speed = SpeedOf(settings);
        info->duplex = DuplexOf(settings);
    } else if (errno != EOPNOTSUPP) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    // A driver without link settings leaves speed and duplex as the caller
    // set them.

    const int mtu = VEXANetGetMTUSetting(name);
    if (mtu <= 0) {
        // The MTU query recorded why it has no value.
        info->mtu = -1;
        return -1;
    }
    info->mtu = mtu;
    return 0;
}
