// Opens an ATP handle on a DDP socket of its own.
#include "atp_internal.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

ATP atp_open(uint8_t port, const atalk_addr *saddr) {
    sockaddr_at local;
    std::memset(&local, 0, sizeof local);
    local.sat_family = AF_APPLETALK;
    local.sat_port = port;
    if (saddr) local.sat_addr = *saddr;
    const int fd = ddp_socket_open(&local);
    if (fd < 0) return nullptr;

    AtpBuffer *buffer = atp_buf_get();
    if (!buffer) {
        ::close(fd);
        errno = ENOBUFS;
        return nullptr;
    }
    // The handle lives in the buffer; all of it starts cleared (its
    // pointers too, whatever their size on this machine).
    auto *ah = reinterpret_cast<AtpHandle *>(buffer);
    std::memset(ah, 0, sizeof *ah);
    ah->socket = fd;
    ah->local = local;
    ah->timeout = -1;
    // A first TID that differs between processes and runs.
    const int pid = ::getpid();
    ah->nextTid = static_cast<uint16_t>(static_cast<unsigned long>(std::time(nullptr)) ^
                                        static_cast<unsigned>((pid << 8) | (pid >> 8)));
    return ah;
}
