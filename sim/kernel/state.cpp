// The state file reader and symbol resolution of the fake kernel.
#include "fakekernel.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fakekernel {

namespace {

// Reads up to SIZE bytes of the state file, retrying reads interrupted by a signal; returns the
// count read (0 when the file cannot be opened). BUF is not NUL-terminated, so callers go by the
// returned size.
size_t ReadState(char *buf, size_t size) {
    int fd = RealOpen(kStatePath, O_RDONLY | O_CLOEXEC);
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

// Reads without the lock. The first line whose text up to '=' equals KEY wins; "fault.kill=rename
// 3" gives "rename 3" for "fault.kill", while a key that only prefixes another, such as "count",
// matches nothing. A value that does not fit OUTSIZE fails rather than being cut.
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

// Decimal with an optional leading '-'; "" and "-" fail. The bound is checked before each digit,
// so the value is at most 2^50*10+9 and cannot overflow.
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

// Decimal, or hex after "0x"/"0X"; stops at the first non-digit and reports it through END, so
// callers decide what may follow.
bool ParseUnsigned(const char *text, const char **end, unsigned long long *out) {
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    unsigned long long value = 0;
    const char *p = text;
    for (;; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') digit = static_cast<unsigned>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = static_cast<unsigned>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = static_cast<unsigned>(*p - 'A' + 10);
        else break;
        // Keeps value*base+digit within the unsigned range.
        if (value > (~0ULL - digit) / base) return false;
        value = value * base + digit;
    }
    // Fails when no digit follows, such as for "" or a bare "0x".
    if (p == text) return false;
    *out = value;
    *end = p;
    return true;
}

// Holds an exclusive flock until the destructor closes the descriptor, so every LockedState in
// every process works one at a time.
LockedState::LockedState() {
    lockFd_ = RealOpen(kStateLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) return;
    int rc;
    while ((rc = ::flock(lockFd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return;
    size_ = ReadState(text_, sizeof text_);
    // A state that fills the buffer may have been cut: never write it back.
    ok_ = size_ > 0 && size_ < sizeof text_;
}

LockedState::~LockedState() {
    if (lockFd_ >= 0) ::close(lockFd_); // releases the lock
}

// The matched length includes the line's newline when there is one, so Remove and Set take out the
// whole line.
bool LockedState::Find(const char *key, size_t *start, size_t *length) const {
    size_t keyLen = std::strlen(key);
    for (size_t line = 0; line < size_;) {
        size_t end = line;
        while (end < size_ && text_[end] != '\n') ++end;
        if (end - line > keyLen && std::memcmp(text_ + line, key, keyLen) == 0 && text_[line + keyLen] == '=') {
            *start = line;
            *length = end - line + (end < size_ ? 1 : 0);
            return true;
        }
        line = end + 1;
    }
    return false;
}

bool LockedState::Get(const char *key, char *out, size_t outSize) const {
    size_t start = 0, length = 0;
    if (!ok_ || !Find(key, &start, &length)) return false;
    size_t keyLen = std::strlen(key);
    // For "a=bc\n", start 0, length 5, key length 1: 5-1-1 = 3, then 2 without the newline, giving
    // "bc".
    size_t valueLen = length - keyLen - 1;
    if (start + length <= size_ && text_[start + length - 1] == '\n') --valueLen;
    if (valueLen >= outSize) return false;
    std::memcpy(out, text_ + start + keyLen + 1, valueLen);
    out[valueLen] = '\0';
    return true;
}

void LockedState::Remove(const char *key) {
    size_t start = 0, length = 0;
    if (!ok_ || !Find(key, &start, &length)) return;
    // Shifts the following lines down over the removed one.
    std::memmove(text_ + start, text_ + start + length, size_ - start - length);
    size_ -= length;
    changed_ = true;
}

bool LockedState::Set(const char *key, const char *value) {
    if (!ok_) return false;
    size_t keyLen = std::strlen(key), valueLen = std::strlen(value);
    size_t start = 0, length = 0;
    bool found = Find(key, &start, &length);
    size_t kept = size_ - (found ? length : 0);
    // A last line that has no newline gets one before the new line is appended.
    bool needNewline = !found && size_ > 0 && text_[size_ - 1] != '\n';
    // The 2 covers '=' and '\n'. The state must stay below the buffer size, or the next
    // LockedState would take it for a cut state and refuse it.
    if (kept + (needNewline ? 1 : 0) + keyLen + valueLen + 2 >= sizeof text_) return false;
    // A changed key leaves its place and is appended as the last line.
    if (found) {
        std::memmove(text_ + start, text_ + start + length, size_ - start - length);
        size_ -= length;
    } else if (needNewline) {
        text_[size_++] = '\n';
    }
    std::memcpy(text_ + size_, key, keyLen);
    size_ += keyLen;
    text_[size_++] = '=';
    std::memcpy(text_ + size_, value, valueLen);
    size_ += valueLen;
    text_[size_++] = '\n';
    changed_ = true;
    return true;
}

// Writes a per-process temporary file and renames it over the state, so lock-free readers see
// either the old state or the new one whole. On failure the temporary is removed and changed_
// stays set.
bool LockedState::Save() {
    if (!ok_) return false;
    if (!changed_) return true;
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "%s.kernel.%d", kStatePath, static_cast<int>(::getpid()));
    int fd = RealOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size_) {
        ssize_t n = RealWrite(fd, text_ + done, size_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = ::close(fd) == 0 && done == size_ && RealRename(tmp, kStatePath) == 0;
    if (!ok) ::unlink(tmp);
    else changed_ = false;
    return ok;
}

// The value must fit in 31 characters.
bool StateGetNumber(const char *key, long long *out) {
    char value[32];
    return StateGet(key, value, sizeof value) && ParseNumber(value, out);
}

void *NextSymbol(void **cache, const char *name) {
    void *fn = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
    if (!fn) {
        // A failed lookup leaves the cache null and is tried again on the next call.
        fn = ::dlsym(RTLD_NEXT, name);
        __atomic_store_n(cache, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

} // namespace fakekernel
