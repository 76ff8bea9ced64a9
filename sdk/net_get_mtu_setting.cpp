// Reads the current MTU of a network interface from the kernel.
#define VEXA_MODULE "net_get_mtu_setting"
#include "vexa_internal.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>

namespace {
// Longest interface name the callers may pass.
constexpr size_t kMaxNameLength = 16;
} // namespace

extern "C" int VEXANetGetMTUSetting(const char *name) {
    if (!name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const size_t length = std::strlen(name);
    if (length > kMaxNameLength) {
        VLIBSyslog(LOG_ERR, "%s:%d interface name is too long", VEXA_MODULE, __LINE__);
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vexa::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        VEXA_ERR(errno == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_FAILED);
        return -1;
    }
    // A kernel interface name has at most IFNAMSIZ - 1 characters; a longer
    // one names no interface, and the kernel would cut it short and answer
    // for another interface. Such a name gets no MTU, like any unknown one.
    if (length >= IFNAMSIZ) {
        VEXA_ERR(ERR_FAILED);
        return 0;
    }
    struct ifreq request {};
    std::memcpy(request.ifr_name, name, length);
    if (::ioctl(sock.get(), SIOCGIFMTU, &request) != 0) {
        VEXA_ERR(ERR_FAILED);
        return 0;
    }
    return request.ifr_mtu;
}
