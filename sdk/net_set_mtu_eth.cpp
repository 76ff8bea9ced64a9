// Applies an MTU to a running network interface.
#define VEXA_MODULE "net_set_mtu_eth"
#include "vexa_internal.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr size_t kMaxNameLength = 16;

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
    if (length > kMaxNameLength || !ParseDecimal(mtu, &value)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vexa::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        VEXA_ERR(errno == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_FAILED);
        return -1;
    }
    // A name of IFNAMSIZ characters names no interface; the kernel would cut
    // it short and change the MTU of another one.
    if (length >= IFNAMSIZ) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    struct ifreq request {};
    std::memcpy(request.ifr_name, name, length);
    request.ifr_mtu = value;
    if (::ioctl(sock.get(), SIOCSIFMTU, &request) != 0) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    return 0;
}
