// Applies an MTU to a running network interface.
#define VEXA_MODULE "net_set_mtu_eth"
#include "net_internal.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <sys/ioctl.h>

namespace {

// The whole text must be a decimal number that fits an int.
bool ParseDecimal(std::string_view text, int *value) {
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, *value, 10);
    return error == std::errc() && next == end;
}

} // namespace

extern "C" int VEXANetSetMTUEth(const char *mtu, const char *name) {
    if (!mtu || !name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const size_t length = std::strlen(name);
    int value = 0;
    if (length > vexa::kMaxInterfaceNameLength || !ParseDecimal(mtu, &value)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vexa::InterfaceSocket sock(VEXA_MODULE, __LINE__);
    if (!sock) return -1;
    // Refused rather than cut short, which would change another interface.
    struct ifreq request;
    if (!vexa::InterfaceRequest({name, length}, &request)) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    request.ifr_mtu = value;
    if (::ioctl(sock.get(), SIOCSIFMTU, &request) != 0) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    return 0;
}
