// What every edit of a settings file shares: reading whole lines, line
// formats for new key lines, creating and appending in place, and the safe
// rewrite through a temporary file that is synced, given the file's owner,
// group and mode, and renamed over it.
#define VEXA_MODULE "file_safe_rewrite"
#include "file_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

namespace vexa {

namespace {

// Size of the buffer that holds a temporary file name.
constexpr size_t kTempNameSize = 4096;
constexpr std::string_view kTempSuffix = ".XXXXXX";

// Bytes the line reader asks for at a time (its buffer grows beyond this
// only for a longer line).
constexpr size_t kReadBlock = 64 * 1024;
// The most the first read asks for when the size of the input is known.
constexpr size_t kLargestFirstRead = 1024 * 1024;

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t cb = pwrite(fd, bytes.data(), bytes.size(), offset);
        if (cb < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (cb == 0) return false;
        bytes.remove_prefix(static_cast<size_t>(cb));
        offset += cb;
    }
    return true;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t cb = write(fd, bytes.data(), bytes.size());
        if (cb < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (cb == 0) return false;
        bytes.remove_prefix(static_cast<size_t>(cb));
    }
    return true;
}

} // namespace

// ---- LineReader ---------------------------------------------------------------

bool LineReader::NextAfterRead(std::string_view *line) {
    for (;;) {
        if (error_) return false;
        if (eof_) {
            if (start_ == end_) return false;
            TakeLine(end_, line); // the last line, without a line feed
            return true;
        }
        // Only the bytes a read adds are searched: a long line is searched once.
        const size_t searched = end_ - start_;
        if (!Fill()) return false;
        const void *feed = std::memchr(buffer_.get() + start_ + searched, '\n',
                                       end_ - start_ - searched);
        if (feed) {
            TakeLine(static_cast<const char *>(feed) + 1 - buffer_.get(), line);
            return true;
        }
    }
}

bool LineReader::Fill() {
    // Keep the unread bytes (part of a line) at the front of the buffer,
    // and make room when they fill it.
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == capacity_) {
        const size_t first =
            expectedSize_ < kReadBlock ? kReadBlock
                                       : static_cast<size_t>(std::min<uint64_t>(expectedSize_ + 1, kLargestFirstRead));
        const size_t capacity = capacity_ == 0 ? first : capacity_ * 2;
        if (capacity < capacity_) { // doubling overflowed
            error_ = ERR_OUT_OF_MEMORY;
            return false;
        }
        char *grown = static_cast<char *>(std::realloc(buffer_.get(), capacity));
        if (!grown) {
            error_ = ERR_OUT_OF_MEMORY;
            return false;
        }
        buffer_.release();
        buffer_.reset(grown);
        capacity_ = capacity;
    }
    const size_t asked = capacity_ - end_;
    ssize_t cb;
    do {
        cb = read(fd_, buffer_.get() + end_, asked);
    } while (cb < 0 && errno == EINTR);
    if (cb < 0) {
        error_ = ERR_READ_FAILED;
        return false;
    }
    end_ += static_cast<size_t>(cb);
    readTotal_ += static_cast<uint64_t>(cb);
    // A read that ends short exactly at the size the file was known to have
    // reached its end: the read that would return nothing is not needed.
    // (A file that grew meanwhile fills the byte asked for beyond it.)
    eof_ = cb == 0 || (expectedSize_ > 0 && readTotal_ == expectedSize_ && static_cast<size_t>(cb) < asked);
    return true;
}

bool LineReader::Rewind() {
    start_ = end_ = 0;
    readTotal_ = 0;
    eof_ = false;
    lastLineEnded_ = true;
    if (lseek(fd_, 0, SEEK_SET) != 0) {
        error_ = ERR_READ_FAILED;
        return false;
    }
    error_ = 0;
    return true;
}

// ---- LineFormat ---------------------------------------------------------------

bool LineFormat::Parse(const char *format) {
    if (!format) format = SZ_FMT_KEY_VALUE;
    std::string parts[3];
    int conversions = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            parts[conversions].push_back(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            parts[conversions].push_back('%');
        } else if (*p == 's' && conversions < 2) {
            ++conversions;
        } else {
            return false; // another conversion, a third "%s" or a lone "%"
        }
    }
    if (conversions != 2 || parts[1].find('=') == std::string::npos ||
        parts[2].find('\n') == std::string::npos) {
        return false;
    }
    head_ = std::move(parts[0]);
    middle_ = std::move(parts[1]);
    tail_ = std::move(parts[2]);
    return true;
}

void LineFormat::Append(std::string *out, std::string_view key,
                        std::string_view value) const {
    out->append(head_).append(key).append(middle_).append(value).append(tail_);
}

// ---- Opening, creating and appending -----------------------------------------------------

UniqueFd OpenFile(const char *path, int openFlags, struct stat *st) {
    UniqueFd fd(open(path, openFlags | O_CLOEXEC));
    if (!fd) return fd;
    struct stat own {};
    if (!st) st = &own;
    if (fstat(fd.get(), st) != 0) return UniqueFd();
    if (S_ISDIR(st->st_mode)) {
        fd.reset();
        errno = EISDIR;
    }
    return fd;
}

UniqueFd OpenFileToRewrite(const char *path, int openFlags, struct stat *st) {
    UniqueFd fd = OpenFile(path, openFlags | O_NOFOLLOW | O_NONBLOCK, st);
    if (!fd && errno == ELOOP) {
        VLIBSyslog(LOG_ERR, "%s(%d): %s is a symbolic link, not rewritten", VEXA_MODULE, __LINE__, path);
        errno = ELOOP;
    } else if (fd) {
        // O_NONBLOCK only kept a FIFO from hanging the open.
        const int flags = fcntl(fd.get(), F_GETFL);
        if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
    }
    return fd;
}

bool PathFitsTempName(const char *path) {
    return std::strlen(path) + kTempSuffix.size() < kTempNameSize;
}

int CreateFileWithContent(const char *path, std::string_view content) {
    UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return ERR_OPEN_FAILED;
    bool written = WriteAllAt(fd.get(), content, 0) && fsync(fd.get()) == 0;
    if (::close(fd.release()) != 0) written = false;
    if (!written) {
        // The file is ours (created above): leave nothing half-written.
        unlink(path);
        return ERR_WRITE_FAILED;
    }
    return 0;
}

int AppendLinesInPlace(int fd, std::string_view content) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return ERR_STAT_FAILED;
    const off_t size = st.st_size;
    bool needLineFeed = false;
    if (size > 0) {
        char last = 0;
        if (pread(fd, &last, 1, size - 1) != 1) return ERR_READ_FAILED;
        needLineFeed = last != '\n';
    }
    bool written = !needLineFeed || WriteAllAt(fd, "\n", size);
    written = written && WriteAllAt(fd, content, size + (needLineFeed ? 1 : 0));
    if (!written || fsync(fd) != 0) {
        // Take back whatever part of the append reached the file.
        if (ftruncate(fd, size) == 0) fsync(fd);
        return ERR_WRITE_FAILED;
    }
    return 0;
}

// ---- SafeRewrite ------------------------------------------------------------------

int SafeRewrite::Begin(const char *path, UniqueFd input, const struct stat *known) {
    Discard();
    if (!PathFitsTempName(path)) return ERR_BAD_PARAMETERS;
    if (!input) return ERR_OPEN_FAILED;
    if (known) {
        stat_ = *known;
    } else if (fstat(input.get(), &stat_) != 0) {
        return ERR_STAT_FAILED;
    }
    if (S_ISDIR(stat_.st_mode)) return ERR_OPEN_FAILED;
    const size_t block = static_cast<size_t>(
        std::clamp<uint64_t>(InputSize() + kWriteSlack, kWriteBlock, kLargestWriteBlock));
    if (!buffer_ || block_ != block) {
        buffer_.reset(static_cast<char *>(std::malloc(block)));
        if (!buffer_) return ERR_OUT_OF_MEMORY;
        block_ = block;
    }
    in_ = std::move(input);

    path_ = path;
    tempPath_ = path_;
    tempPath_.append(kTempSuffix);
    out_.reset(mkostemp(tempPath_.data(), O_CLOEXEC));
    if (!out_) {
        tempPath_.clear();
        Discard();
        return ERR_OPEN_FAILED;
    }
    used_ = 0;
    room_ = block_;
    failed_ = false;
    return 0;
}

bool SafeRewrite::Flush() {
    if (!out_ || failed_) return false;
    if (!WriteAll(out_.get(), std::string_view(buffer_.get(), used_))) {
        failed_ = true;
        room_ = 0;
        return false;
    }
    used_ = 0;
    room_ = block_;
    return true;
}

bool SafeRewrite::WriteThrough(std::string_view bytes) {
    if (!Flush()) return false;
    if (bytes.size() < block_) return Write(bytes);
    if (!WriteAll(out_.get(), bytes)) {
        failed_ = true;
        room_ = 0;
        return false;
    }
    return true;
}

int SafeRewrite::Commit(const LineReader &reader, int readFailedCode) {
    if (!in_ || !out_) return ERR_WRITE_FAILED;
    int code = 0;
    if (reader.Error() == ERR_OUT_OF_MEMORY) {
        code = ERR_OUT_OF_MEMORY;
    } else if (reader.Error() || !reader.AtEnd()) {
        code = readFailedCode;
    } else {
        const int fd = out_.get();
        if (!Flush() || fsync(fd) != 0 || fchown(fd, stat_.st_uid, stat_.st_gid) != 0 ||
            fchmod(fd, stat_.st_mode & 07777) != 0) {
            code = ERR_WRITE_FAILED;
        } else if (::close(out_.release()) != 0) {
            code = ERR_WRITE_FAILED;
        } else if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
            code = ERR_RENAME_FAILED;
        } else {
            tempPath_.clear();
        }
    }
    Discard();
    return code;
}

void SafeRewrite::Discard() {
    out_.reset();
    used_ = room_ = 0;
    failed_ = false;
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    in_.reset();
}

} // namespace vexa
