// Whole reads and writes on a descriptor, for the flash modules.
#include "flash.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace flash {

ssize_t ReadFully(int fd, void *buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, static_cast<char *>(buffer) + done, size - done);
        // An interrupted read is tried again rather than counted as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file: the bytes read so far are returned, fewer than size.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const void *buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write that takes nothing would otherwise loop forever; ENOSPC gives callers that read
        // errno a reason.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadWhole(const std::string &path, std::string *bytes, size_t limit) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // A flash device reports no size of its own: it is read to its end.
    constexpr size_t kChunk = 65536;
    bytes->clear();
    for (;;) {
        const size_t at = bytes->size();
        // Reaching the limit fails even at the file's end: with limit 65536, a 65536-byte file
        // fills the first chunk, then at is 65536 and false returns.
        if (at >= limit) return false;
        const size_t want = limit - at < kChunk ? limit - at : kChunk;
        bytes->resize(at + want);
        const ssize_t n = ReadFully(fd.get(), bytes->data() + at, want);
        if (n < 0) return false;
        bytes->resize(at + static_cast<size_t>(n));
        // ReadFully stops short only at end of file, so a short chunk means the whole file is
        // read.
        if (static_cast<size_t>(n) < want) return true;
    }
}

} // namespace flash
