// Shared by the network interface modules: the socket that carries interface
// requests and the naming of an interface in a request. Not installed.
//
// Failures are recorded under the calling module's name: the socket takes
// the caller's VEXA_MODULE and line, the other helpers return a result the
// caller records with VEXA_ERR.
#ifndef VEXA_NET_INTERNAL_H
#define VEXA_NET_INTERNAL_H

#include "vexa_internal.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <string_view>
#include <sys/socket.h>

namespace vexa {

// Longest interface name the callers of the interface queries may pass.
inline constexpr size_t kMaxInterfaceNameLength = 16;

// An IPv4 datagram socket for interface requests, closed when it goes out of
// scope. When it cannot be opened it is empty and the failure is recorded
// for `module` at `line` (the caller passes VEXA_MODULE and __LINE__): out
// of memory when the kernel had none, a plain failure otherwise.
class InterfaceSocket {
public:
    InterfaceSocket(const char *module, int line)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (!fd_) VLIBErrSet(errno == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_FAILED, module, line);
    }
    int get() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;
};

// Makes *request a request about interface `name`, every other field zero.
// False, leaving *request alone, for a name of IFNAMSIZ characters or more:
// it names no interface, and the kernel would cut it short and answer for
// another one.
inline bool InterfaceRequest(std::string_view name, struct ifreq *request) {
    if (name.size() >= IFNAMSIZ) return false;
    *request = ifreq{};
    std::memcpy(request->ifr_name, name.data(), name.size());
    return true;
}

} // namespace vexa

#endif
