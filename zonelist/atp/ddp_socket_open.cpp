// Opens a DDP datagram socket, bound and with its bound address read back
// when an address is given.
#include "atp_internal.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

int ddp_socket_open(sockaddr_at *addr) {
    const int fd = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    if (addr) {
        addr->sat_family = AF_APPLETALK;
        socklen_t length = sizeof *addr;
        if (::bind(fd, reinterpret_cast<const sockaddr *>(addr), sizeof *addr) < 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(addr), &length) < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}
