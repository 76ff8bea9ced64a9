// What every edit of a settings file shares: reading whole lines, line
// formats for new key lines, creating and appending in place, and the safe
// rewrite through a temporary file that is synced, given the file's owner,
// group and mode, and renamed over it.
#define VEXA_MODULE "file_safe_rewrite"
#include "file_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace vexa {

namespace {

// Size of the buffer that holds a temporary file name.
constexpr size_t kTempNameSize = 4096;
// mkostemp replaces these six X characters in place to make a unique name.
constexpr std::string_view kTempSuffix = ".XXXXXX";

// Writes all bytes at the offset with pwrite, which leaves the descriptor's offset alone. It
// retries on EINTR and continues after short writes. A write of zero bytes counts as failure, so
// the loop cannot spin.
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

} // namespace

// ---- LineReader ---------------------------------------------------------------

bool LineReader::Next(std::string_view *line) {
    // A recorded error makes every later call fail until Rewind clears it.
    if (error_) return false;
    // errno is cleared so that an ENOMEM set by getline can be told from a value left by an
    // earlier call.
    errno = 0;
    const ssize_t cb = getline(&buffer_, &capacity_, in_);
    // At end of file with no stream error, error_ stays 0, so the caller sees a plain end rather
    // than a failure.
    if (cb < 0) {
        if (std::ferror(in_)) {
            error_ = ERR_READ_FAILED;
        } else if (!std::feof(in_)) {
            error_ = errno == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED;
        }
        return false;
    }
    *line = std::string_view(buffer_, static_cast<size_t>(cb));
    // A successful getline returns at least one byte, so back() is valid. The flag records whether
    // the last line read was missing its line feed.
    lastLineEnded_ = line->back() == '\n';
    return true;
}

bool LineReader::Rewind() {
    if (std::fseek(in_, 0, SEEK_SET) != 0) {
        error_ = ERR_READ_FAILED;
        return false;
    }
    // Clears the end-of-file and error flags left by the previous pass.
    std::clearerr(in_);
    error_ = 0;
    lastLineEnded_ = true;
    return true;
}

// ---- LineFormat ---------------------------------------------------------------

bool LineFormat::Parse(const char *format) {
    // Splits the format at its two "%s" into head, middle and tail, turning "%%" into "%". For
    // example, "%s=%s\n" gives head "", middle "=" and tail "\n".
    if (!format) format = SZ_FMT_KEY_VALUE;
    // Text goes into the part indexed by the number of "%s" seen so far.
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
    // The part between key and value must hold '=', and the part after the value must hold a line
    // feed.
    if (conversions != 2 || parts[1].find('=') == std::string::npos ||
        parts[2].find('\n') == std::string::npos) {
        return false;
    }
    // Members change only on success, so a failed Parse keeps the previous format.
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

UniqueFile OpenFileStream(const char *path, int openFlags) {
    // Opens with the given flags, refuses directories with EISDIR, and wraps the descriptor in a
    // read stream. The descriptor is released only once the stream owns it; otherwise UniqueFd
    // closes it.
    UniqueFd fd(open(path, openFlags | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return nullptr;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    UniqueFile stream(fdopen(fd.get(), "r"));
    if (stream) fd.release();
    return stream;
}

// The temporary name is the path plus ".XXXXXX" and needs room for a terminator. A 4088-character
// path gives 4095, which fits.
bool PathFitsTempName(const char *path) {
    return std::strlen(path) + kTempSuffix.size() < kTempNameSize;
}

int CreateFileWithContent(const char *path, std::string_view content) {
    // With O_EXCL this fails when the file already exists, so the unlink below removes only a file
    // this call created.
    UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return ERR_OPEN_FAILED;
    bool written = WriteAllAt(fd.get(), content, 0) && fsync(fd.get()) == 0;
    // The result of close counts too, since a write error can surface only at close.
    if (::close(fd.release()) != 0) written = false;
    if (!written) {
        // The file is ours (created above): leave nothing half-written.
        unlink(path);
        return ERR_WRITE_FAILED;
    }
    return 0;
}

// Appends content after making sure the file ends with a line feed. For example, a file "a=1"
// (size 3) gets "\n" at offset 3 and the content from offset 4.
int AppendLinesInPlace(int fd, std::string_view content) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return ERR_STAT_FAILED;
    const off_t size = st.st_size;
    bool needLineFeed = false;
    if (size > 0) {
        char last = 0;
        // An empty file needs no line feed and is not read.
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

int SafeRewrite::Begin(const char *path, UniqueFile input) {
    // Drops any rewrite already in progress. The input's stat is kept so that Commit can copy its
    // owner, group and mode.
    Discard();
    if (!PathFitsTempName(path)) return ERR_BAD_PARAMETERS;
    if (!input) return ERR_OPEN_FAILED;
    if (fstat(fileno(input.get()), &stat_) != 0) return ERR_STAT_FAILED;
    if (S_ISDIR(stat_.st_mode)) return ERR_OPEN_FAILED;
    in_ = std::move(input);

    path_ = path;
    // The temporary file sits next to the target, so the rename in Commit stays within one
    // directory.
    tempPath_ = path_;
    tempPath_.append(kTempSuffix);
    const int fd = mkostemp(tempPath_.data(), O_CLOEXEC);
    if (fd < 0) {
        // Cleared so that Discard does not unlink the unfilled template name.
        tempPath_.clear();
        return ERR_OPEN_FAILED;
    }
    out_.reset(fdopen(fd, "w"));
    if (!out_) {
        ::close(fd);
        Discard();
        return ERR_OPEN_FAILED;
    }
    return 0;
}

bool SafeRewrite::Write(std::string_view bytes) {
    // Output is buffered, so a write error may only appear at Commit's flush.
    return out_ && std::fwrite(bytes.data(), 1, bytes.size(), out_.get()) == bytes.size();
}

// Renames the temporary file over the path only if the reader reached a clean end of input.
// Otherwise it returns ERR_OUT_OF_MEMORY or the caller's readFailedCode. The file is flushed,
// synced and given the original's owner, group and mode before it is closed and renamed.
int SafeRewrite::Commit(const LineReader &reader, int readFailedCode) {
    if (!in_ || !out_) return ERR_WRITE_FAILED;
    int code = 0;
    if (reader.Error() == ERR_OUT_OF_MEMORY) {
        code = ERR_OUT_OF_MEMORY;
    } else if (reader.Error() || !std::feof(in_.get()) || std::ferror(in_.get())) {
        code = readFailedCode;
    } else {
        const int fd = fileno(out_.get());
        if (std::fflush(out_.get()) != 0 || std::ferror(out_.get()) || fsync(fd) != 0 ||
            fchown(fd, stat_.st_uid, stat_.st_gid) != 0 ||
            fchmod(fd, stat_.st_mode & 07777) != 0) {
            code = ERR_WRITE_FAILED;
        } else if (std::fclose(out_.release()) != 0) {
            code = ERR_WRITE_FAILED;
        } else if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
            code = ERR_RENAME_FAILED;
        } else {
            // Cleared so that Discard does not unlink the file that now stands at path_.
            tempPath_.clear();
        }
    }
    // Runs on every path: after a failure it removes the temporary file, and in every case it
    // closes the input.
    Discard();
    return code;
}

// Does nothing more when no rewrite is open, so it can be called repeatedly.
void SafeRewrite::Discard() {
    out_.reset();
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    in_.reset();
}

} // namespace vexa
