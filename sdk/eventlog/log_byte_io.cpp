// Single reads and writes of a log descriptor.
#define VEXA_MODULE "log_byte_io"
#include "eventlog_internal.h"

#include <syslog.h>

extern "C" {

// Makes a single write() call without retrying short writes, logs only a negative result, and
// returns write's result unchanged.
ssize_t VEXALogWriteByte(int fd, const void *buffer, size_t count) {
    const ssize_t written = write(fd, buffer, count);
    if (written < 0) {
        VLIBSyslog(LOG_ERR, "VEXALogWriteByte(): write() error!, input count is [%d]", static_cast<int>(count));
    }
    return written;
}

ssize_t VEXALogReadByte(int fd, void *buffer, size_t count) {
    const ssize_t cb = read(fd, buffer, count);
    // A short read counts as failure, so callers get either count or -1.
    return cb >= 0 && static_cast<size_t>(cb) == count ? cb : -1;
}

} // extern "C"
