// Reads the current MTU of a network interface from the kernel.
#define VEXA_MODULE "net_get_mtu_setting"
#include "net_internal.h"

#include <cstring>
#include <sys/ioctl.h>
#include <syslog.h>

extern "C" int VEXANetGetMTUSetting(const char *name) {
    if (!name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const size_t length = std::strlen(name);
    if (length > vexa::kMaxInterfaceNameLength) {
        VLIBSyslog(LOG_ERR, "%s:%d interface name is too long", VEXA_MODULE, __LINE__);
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vexa::InterfaceSocket sock(VEXA_MODULE, __LINE__);
    if (!sock) return -1;
    // A name no kernel interface can have gets no MTU, like any unknown one.
    struct ifreq request;
    if (!vexa::InterfaceRequest({name, length}, &request)) {
        VEXA_ERR(ERR_FAILED);
        return 0;
    }
    if (::ioctl(sock.get(), SIOCGIFMTU, &request) != 0) {
        VEXA_ERR(ERR_FAILED);
        return 0;
    }
    return request.ifr_mtu;
}
