// The state file reader and symbol resolution of the fake kernel.
#include "fakekernel.h"

#include <fcntl.h>
#include <unistd.h>

namespace fakekernel {

namespace {

// Larger state files are not read past this size.
constexpr size_t kMaxState = 8192;

size_t ReadState(char *buf, size_t size) {
    int fd = ::open(kStatePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    while (total < size) {
        ssize_t n = ::read(fd, buf + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

} // namespace

bool StateGet(const char *key, char *out, size_t outSize) {
    char buf[kMaxState];
    size_t size = ReadState(buf, sizeof buf);
    size_t keyLen = 0;
    while (key[keyLen]) ++keyLen;
    for (size_t line = 0; line < size;) {
        size_t end = line;
        while (end < size && buf[end] != '\n') ++end;
        size_t i = 0;
        while (i < keyLen && line + i < end && buf[line + i] == key[i]) ++i;
        if (i == keyLen && line + i < end && buf[line + i] == '=') {
            size_t start = line + keyLen + 1;
            size_t len = end - start;
            if (len >= outSize) return false;
            for (size_t k = 0; k < len; ++k) out[k] = buf[start + k];
            out[len] = '\0';
            return true;
        }
        line = end + 1;
    }
    return false;
}

bool ParseNumber(const char *text, long long *out) {
    bool negative = *text == '-';
    if (negative) ++text;
    if (!*text) return false;
    long long value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || value > (1LL << 50)) return false;
        value = value * 10 + (*text - '0');
    }
    *out = negative ? -value : value;
    return true;
}

bool StateGetNumber(const char *key, long long *out) {
    char value[32];
    return StateGet(key, value, sizeof value) && ParseNumber(value, out);
}

void *NextSymbol(void **cache, const char *name) {
    void *fn = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = ::dlsym(RTLD_NEXT, name);
        __atomic_store_n(cache, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

} // namespace fakekernel
