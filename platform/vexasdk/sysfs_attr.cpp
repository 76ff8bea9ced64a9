// Reading and raising sysfs attributes.
#define VEXASDK_MODULE "sysfs_attr"
#include "vexasdk_internal.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace vexasdk {

namespace {

// Attributes are short; a longer text is not a value of ours.
constexpr size_t kMaxAttr = 256;

// Owns one descriptor and closes it on destruction unless Close has already done so. Copying is
// deleted so that the descriptor is closed exactly once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now; false when close reported an error (a sysfs store that
    // failed late).
    bool Close() {
        int fd = fd_;
        // Clearing fd_ before closing keeps the destructor from closing the same number a second
        // time.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Accepts only a text that is an unsigned decimal from end to end. "128" gives 128, while "",
// "12a", "-1" and values beyond unsigned long give nullopt.
std::optional<unsigned long> ParseNumber(std::string_view text) {
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> ReadAttr(const std::string &path, bool quiet) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (!quiet) VEXASDK_ERR(errno == ENOENT ? ERR_NO_SUCH_FILE : ERR_OPEN_FAILED);
        return std::nullopt;
    }
    // The one byte beyond kMaxAttr lets the loop tell a text of exactly 256 bytes from a longer
    // one.
    char buffer[kMaxAttr + 1];
    size_t used = 0;
    for (;;) {
        // Reads until end of file, because a read may return only part of the text; interrupted
        // reads are retried.
        ssize_t n = ::read(fd.get(), buffer + used, sizeof buffer - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (!quiet) VEXASDK_ERR(ERR_READ_FAILED);
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // A used count of 257 means the text did not fit in the buffer.
        if (used > kMaxAttr) {
            if (!quiet) VEXASDK_ERR(ERR_BAD_FORMAT);
            return std::nullopt;
        }
    }
    std::string text(buffer, used);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<unsigned long> ReadNumberAttr(const std::string &path) {
    auto text = ReadAttr(path);
    if (!text) return std::nullopt;
    auto value = ParseNumber(*text);
    // A failed read has already recorded its own error, so ERR_BAD_FORMAT is recorded here only
    // for text that is not a number.
    if (!value) VEXASDK_ERR(ERR_BAD_FORMAT);
    return value;
}

bool RaiseAttr(const char *function, const std::string &path, unsigned long target) {
    auto current = ReadNumberAttr(path);
    if (!current) {
        VLIBSyslog(LOG_ERR, "%s(%d): cannot read %s, errno=0x%04X", function, __LINE__, path.c_str(), VLIBErrGet());
        return false;
    }
    // Values are never lowered: a current 512 against a target of 256 returns true without opening
    // the file for writing.
    if (*current >= target) return true;

    const std::string text = std::to_string(target) + "\n";
    Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    // error keeps the errno of the first step that fails, and each later step runs only while
    // error is still zero.
    int error = fd.get() < 0 ? errno : 0;
    if (!error) {
        ssize_t n;
        do n = ::write(fd.get(), text.data(), text.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) error = errno;
        else if (static_cast<size_t>(n) != text.size()) error = EIO;
        // A close failure is used only when the write itself succeeded, so the first error is the
        // one reported.
        if (!fd.Close() && !error) error = errno;
    }
    if (error) {
        // Access and read-only errors become ERR_PERMISSION_DENIED; short writes (reported as EIO)
        // and every other failure become ERR_WRITE_FAILED.
        VEXASDK_ERR(error == EACCES || error == EPERM || error == EROFS ? ERR_PERMISSION_DENIED : ERR_WRITE_FAILED);
        VLIBSyslog(LOG_ERR, "%s(%d): cannot write %lu to %s: %s", function, __LINE__, target, path.c_str(),
                   std::strerror(error));
        return false;
    }
    auto after = ReadNumberAttr(path);
    // The read-back catches an attribute that accepts the write but keeps another value. If the
    // read-back itself failed, its error is already recorded, so only a mismatch records
    // ERR_WRITE_FAILED.
    if (!after || *after != target) {
        if (after) VEXASDK_ERR(ERR_WRITE_FAILED);
        VLIBSyslog(LOG_ERR, "%s(%d): %s reads back %s after %lu was written", function, __LINE__, path.c_str(),
                   after ? std::to_string(*after).c_str() : "nothing", target);
        return false;
    }
    return true;
}

} // namespace vexasdk
