// Path helpers of the fake kernel: absolute, folded forms of the paths that
// requests name, so that plans and answers keyed by path match however a
// program spells it.
#include "fakekernel.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fakekernel {

void NormalizePath(char *path) {
    char *out = path;
    const char *in = path;
    while (*in) {
        while (*in == '/') ++in;
        const char *end = in;
        while (*end && *end != '/') ++end;
        size_t len = static_cast<size_t>(end - in);
        if (len == 0 || (len == 1 && in[0] == '.')) {
            // nothing
        } else if (len == 2 && in[0] == '.' && in[1] == '.') {
            while (out > path && *--out != '/') {
            }
        } else {
            *out++ = '/';
            std::memmove(out, in, len);
            out += len;
        }
        in = end;
    }
    if (out == path) *out++ = '/';
    *out = '\0';
}

bool AbsolutePath(int dirfd, const char *path, char *out, size_t size) {
    size_t used = 0;
    if (path[0] != '/') {
        if (dirfd == AT_FDCWD) {
            if (!::getcwd(out, size)) return false;
            used = std::strlen(out);
        } else {
            char link[32];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            ssize_t n = ::readlink(link, out, size - 1);
            if (n <= 0) return false;
            used = static_cast<size_t>(n);
        }
        if (used + 1 >= size) return false;
        out[used++] = '/';
    }
    size_t len = std::strlen(path);
    if (used + len >= size) return false;
    std::memcpy(out + used, path, len + 1);
    NormalizePath(out);
    return true;
}

} // namespace fakekernel
