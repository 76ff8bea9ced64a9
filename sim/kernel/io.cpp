// The I/O calls that reach the board's flash devices: writes go through the
// flash's semantics (flash.cpp); opening a device with O_TRUNC does not
// empty it and truncating one fails with EINVAL, as for the appliance's
// character devices; copy_file_range, sendfile and splice into a device
// fail with EINVAL, so that programs fall back to plain writes. Every
// other file passes straight through, except that writers of /sys
// attributes get what sysfs.cpp decides; an open that succeeds is shown to
// the kill plans (kill.h), for which opening the progress file for
// writing is a progress record. Writes, truncations and opens that empty
// or create a regular file are change requests of the kill plans, seen
// before they are carried out.
#include "flash.h"
#include "kill.h"

#include <cstdarg>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using namespace fakekernel;

// Cached pointers to the next definitions of the wrapped calls, one slot per symbol, each passed
// by address to Next together with that symbol's name; open and open64, for example, never share a
// slot.
void *gRealOpen, *gRealOpen64, *gRealOpenat, *gRealOpenat64, *gRealOpen2, *gRealOpen64_2, *gRealOpenat2,
    *gRealOpenat64_2;
void *gRealWrite, *gRealPwrite, *gRealPwrite64, *gRealWritev, *gRealPwritev, *gRealPwritev64, *gRealPwritev2,
    *gRealPwritev64v2;
void *gRealTruncate, *gRealTruncate64, *gRealFtruncate, *gRealFtruncate64;
void *gRealCopyFileRange, *gRealSendfile, *gRealSendfile64, *gRealSplice;

// Sets errno and returns -1, so a wrapper can return the result directly as its failing result.
int Fail(int error) {
    errno = error;
    return -1;
}

// The variadic mode is read only for the flags that make the caller pass one. O_TMPFILE is a
// multi-bit value that includes O_DIRECTORY, so the whole mask is compared; a plain O_DIRECTORY
// open does not count.
bool HasMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// FLAGS without O_TRUNC when PATH is a flash device.
int OpenFlags(int dirfd, const char *path, int flags) {
    // Without O_TRUNC the regular file standing in for the flash device keeps its contents; any
    // other path keeps its flags unchanged. Callers still hand the original flags to the kill
    // plans.
    if ((flags & O_TRUNC) && MtdIndexOfPath(dirfd, path) >= 0) return flags & ~O_TRUNC;
    return flags;
}

// Resolves the next definition through CALLS's cache slot and forwards the arguments unchanged;
// when none is found, the call fails with ENOSYS instead.
template <typename Fn, typename... Args>
auto CallNext(void **cache, const char *name, Args... args) -> decltype(Next<Fn>(cache, name)(args...)) {
    auto real = Next<Fn>(cache, name);
    if (!real) return Fail(ENOSYS);
    return real(args...);
}

// The result of an open, after the kill plans have seen it (an open of the
// progress file for writing is a progress record).
int Opened(int fd, int dirfd, const char *path, int flags) {
    // Only successful opens reach the kill plans, and they get the caller's flags, O_TRUNC
    // included, not the ones the real open received.
    if (fd >= 0) KillPointAtOpen(dirfd, path, flags);
    return fd;
}

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using Open2Fn = int (*)(const char *, int);
using Openat2Fn = int (*)(int, const char *, int);

// A write at POSITION (-1: the descriptor's position, which then moves on).
ssize_t FlashWrite(int fd, const struct iovec *iov, int iovcnt, long long position, bool *handled) {
    *handled = false;
    // A descriptor that is not a board mtd device leaves handled false; the returned 0 is then
    // ignored and the caller uses the real call.
    int index = MtdIndexOfFd(fd);
    if (index < 0) return 0;
    // For -1 the current offset is read first; if that lseek fails, the write is left to the real
    // call, which reports its own error.
    bool current = position == -1;
    if (current) {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return 0;
        position = at;
    }
    // -2 means the device is not a flash partition, so handled stays false and the bytes go
    // through the real call.
    ssize_t n = MtdWrite(index, iov, iovcnt, position);
    if (n == -2) return 0;
    *handled = true;
    // Only a write at the descriptor's position moves it on, by the count written: at 4096 with n
    // = 512 it ends at 4608. An explicit position leaves the offset where it was. The seek's own
    // result is not checked.
    if (n > 0 && current) {
        SavedErrno keep;
        ::lseek(fd, static_cast<off_t>(position + n), SEEK_SET);
    }
    return n;
}

// Wraps a single buffer as one iovec; the const_cast only fits iovec's non-const base, and
// FlashWrite receives it as a const iovec.
ssize_t FlashWrite1(int fd, const void *buf, size_t count, long long position, bool *handled) {
    struct iovec iov = {const_cast<void *>(buf), count};
    return FlashWrite(fd, &iov, 1, position, handled);
}

} // namespace

namespace fakekernel {

// The real open, skipping sysfs, the change and kill points and the O_TRUNC rule. It shares the
// gRealOpen slot with the open wrapper.
int RealOpen(const char *path, int flags, mode_t mode) {
    return CallNext<OpenFn>(&gRealOpen, "open", path, flags, mode);
}

// Calls the next write directly, so neither the flash semantics nor a change point applies.
ssize_t RealWrite(int fd, const void *buf, size_t count) {
    using Fn = ssize_t (*)(int, const void *, size_t);
    auto real = Next<Fn>(&gRealWrite, "write");
    if (!real) return Fail(ENOSYS);
    return real(fd, buf, count);
}

// The next pwrite with no flash semantics or change point.
ssize_t RealPwrite(int fd, const void *buf, size_t count, off_t offset) {
    using Fn = ssize_t (*)(int, const void *, size_t, off_t);
    auto real = Next<Fn>(&gRealPwrite, "pwrite");
    if (!real) return Fail(ENOSYS);
    return real(fd, buf, count, offset);
}

// The next ftruncate, without the EINVAL rule for flash devices or a change point.
int RealFtruncate(int fd, off_t length) {
    using Fn = int (*)(int, off_t);
    auto real = Next<Fn>(&gRealFtruncate, "ftruncate");
    if (!real) return Fail(ENOSYS);
    return real(fd, length);
}

} // namespace fakekernel

// ---- open ----------------------------------------------------------------------

FAKEKERNEL_EXPORT int open(const char *path, int flags, ...) {
    // SysfsOpenPath may hand back a different path, and every later step uses the one it returns.
    // A null result refuses the open with EACCES before the change plans see anything.
    path = SysfsOpenPath(AT_FDCWD, path, flags);
    if (!path) return Fail(EACCES);
    // The change plans see the request before the real open carries it out, so a planned stop
    // happens before any file is emptied or created.
    ChangePointAtOpen(AT_FDCWD, path, flags);
    mode_t mode = 0;
    // Reading the mode when the flags do not call for one would read an argument the caller never
    // passed.
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    // The real open gets the flags with O_TRUNC removed for flash devices; Opened then gets the
    // original flags.
    return Opened(CallNext<OpenFn>(&gRealOpen, "open", path, OpenFlags(AT_FDCWD, path, flags), mode),
                  AT_FDCWD, path, flags);
}

FAKEKERNEL_EXPORT int open64(const char *path, int flags, ...) {
    path = SysfsOpenPath(AT_FDCWD, path, flags);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(AT_FDCWD, path, flags);
    mode_t mode = 0;
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return Opened(CallNext<OpenFn>(&gRealOpen64, "open64", path, OpenFlags(AT_FDCWD, path, flags), mode),
                  AT_FDCWD, path, flags);
}

FAKEKERNEL_EXPORT int openat(int dirfd, const char *path, int flags, ...) {
    path = SysfsOpenPath(dirfd, path, flags);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(dirfd, path, flags);
    mode_t mode = 0;
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return Opened(CallNext<OpenatFn>(&gRealOpenat, "openat", dirfd, path, OpenFlags(dirfd, path, flags), mode),
                  dirfd, path, flags);
}

FAKEKERNEL_EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
    path = SysfsOpenPath(dirfd, path, flags);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(dirfd, path, flags);
    mode_t mode = 0;
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return Opened(CallNext<OpenatFn>(&gRealOpenat64, "openat64", dirfd, path, OpenFlags(dirfd, path, flags), mode),
                  dirfd, path, flags);
}

// creat is open with O_CREAT | O_WRONLY | O_TRUNC, so it gets the same sysfs, change-point and
// O_TRUNC handling as open, with the mode passed explicitly.
FAKEKERNEL_EXPORT int creat(const char *path, mode_t mode) {
    path = SysfsOpenPath(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC);
    return CallNext<OpenFn>(&gRealOpen, "open", path, OpenFlags(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC),
                            mode);
}

FAKEKERNEL_EXPORT int creat64(const char *path, mode_t mode) {
    path = SysfsOpenPath(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC);
    return CallNext<OpenFn>(&gRealOpen64, "open64", path, OpenFlags(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC),
                            mode);
}

// The checked forms that fortified programs call.
FAKEKERNEL_EXPORT int __open_2(const char *path, int flags) {
    // These checked forms take no mode argument, so the two-argument next definition gets only the
    // path and the adjusted flags.
    path = SysfsOpenPath(AT_FDCWD, path, flags);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(AT_FDCWD, path, flags);
    return Opened(CallNext<Open2Fn>(&gRealOpen2, "__open_2", path, OpenFlags(AT_FDCWD, path, flags)),
                  AT_FDCWD, path, flags);
}

FAKEKERNEL_EXPORT int __open64_2(const char *path, int flags) {
    path = SysfsOpenPath(AT_FDCWD, path, flags);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(AT_FDCWD, path, flags);
    return Opened(CallNext<Open2Fn>(&gRealOpen64_2, "__open64_2", path, OpenFlags(AT_FDCWD, path, flags)),
                  AT_FDCWD, path, flags);
}

FAKEKERNEL_EXPORT int __openat_2(int dirfd, const char *path, int flags) {
    path = SysfsOpenPath(dirfd, path, flags);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(dirfd, path, flags);
    return Opened(CallNext<Openat2Fn>(&gRealOpenat2, "__openat_2", dirfd, path, OpenFlags(dirfd, path, flags)),
                  dirfd, path, flags);
}

FAKEKERNEL_EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
    path = SysfsOpenPath(dirfd, path, flags);
    if (!path) return Fail(EACCES);
    ChangePointAtOpen(dirfd, path, flags);
    return Opened(CallNext<Openat2Fn>(&gRealOpenat64_2, "__openat64_2", dirfd, path, OpenFlags(dirfd, path, flags)),
                  dirfd, path, flags);
}

// ---- write ---------------------------------------------------------------------

FAKEKERNEL_EXPORT ssize_t write(int fd, const void *buf, size_t count) {
    // The flash path answers first. A handled write, even a failing one, returns its own result
    // and is not a change request; only a pass-through write reaches ChangePointAtFd.
    bool handled = false;
    ssize_t n = FlashWrite1(fd, buf, count, -1, &handled);
    if (handled) return n;
    ChangePointAtFd("write", fd);
    return RealWrite(fd, buf, count);
}

FAKEKERNEL_EXPORT ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    bool handled = false;
    // A negative offset skips the flash path entirely, so the real pwrite reports its own error. A
    // flash write at a given offset does not move the descriptor's position.
    ssize_t n = offset < 0 ? 0 : FlashWrite1(fd, buf, count, offset, &handled);
    if (offset >= 0 && handled) return n;
    // Every positioned write, whether the pwrite, pwrite64 or pwritev forms, reports the operation
    // name "pwrite", so one plan entry covers them all.
    ChangePointAtFd("pwrite", fd);
    return RealPwrite(fd, buf, count, offset);
}

FAKEKERNEL_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
    bool handled = false;
    ssize_t n = offset < 0 ? 0 : FlashWrite1(fd, buf, count, offset, &handled);
    if (offset >= 0 && handled) return n;
    ChangePointAtFd("pwrite", fd);
    return CallNext<ssize_t (*)(int, const void *, size_t, off64_t)>(&gRealPwrite64, "pwrite64", fd, buf, count,
                                                                     offset);
}

FAKEKERNEL_EXPORT ssize_t writev(int fd, const struct iovec *iov, int iovcnt) {
    bool handled = false;
    // -1 asks FlashWrite to use and then advance the descriptor's own position, as writev does.
    ssize_t n = FlashWrite(fd, iov, iovcnt, -1, &handled);
    if (handled) return n;
    ChangePointAtFd("write", fd);
    return CallNext<ssize_t (*)(int, const struct iovec *, int)>(&gRealWritev, "writev", fd, iov, iovcnt);
}

FAKEKERNEL_EXPORT ssize_t pwritev(int fd, const struct iovec *iov, int iovcnt, off_t offset) {
    bool handled = false;
    ssize_t n = offset < 0 ? 0 : FlashWrite(fd, iov, iovcnt, offset, &handled);
    if (offset >= 0 && handled) return n;
    ChangePointAtFd("pwrite", fd);
    return CallNext<ssize_t (*)(int, const struct iovec *, int, off_t)>(&gRealPwritev, "pwritev", fd, iov, iovcnt,
                                                                        offset);
}

FAKEKERNEL_EXPORT ssize_t pwritev64(int fd, const struct iovec *iov, int iovcnt, off64_t offset) {
    bool handled = false;
    ssize_t n = offset < 0 ? 0 : FlashWrite(fd, iov, iovcnt, offset, &handled);
    if (offset >= 0 && handled) return n;
    ChangePointAtFd("pwrite", fd);
    return CallNext<ssize_t (*)(int, const struct iovec *, int, off64_t)>(&gRealPwritev64, "pwritev64", fd, iov,
                                                                          iovcnt, offset);
}

// Offset -1 writes at the descriptor's position; the flags change nothing
// on the flash.
FAKEKERNEL_EXPORT ssize_t pwritev2(int fd, const struct iovec *iov, int iovcnt, off_t offset, int flags) {
    bool handled = false;
    // Here -1 is a valid offset, meaning the current position, so only offsets below -1 skip the
    // flash path. The flags are passed only to the real call.
    ssize_t n = offset < -1 ? 0 : FlashWrite(fd, iov, iovcnt, offset, &handled);
    if (offset >= -1 && handled) return n;
    ChangePointAtFd("pwrite", fd);
    return CallNext<ssize_t (*)(int, const struct iovec *, int, off_t, int)>(&gRealPwritev2, "pwritev2", fd, iov,
                                                                             iovcnt, offset, flags);
}

FAKEKERNEL_EXPORT ssize_t pwritev64v2(int fd, const struct iovec *iov, int iovcnt, off64_t offset, int flags) {
    bool handled = false;
    ssize_t n = offset < -1 ? 0 : FlashWrite(fd, iov, iovcnt, offset, &handled);
    if (offset >= -1 && handled) return n;
    ChangePointAtFd("pwrite", fd);
    return CallNext<ssize_t (*)(int, const struct iovec *, int, off64_t, int)>(&gRealPwritev64v2, "pwritev64v2", fd,
                                                                               iov, iovcnt, offset, flags);
}

// ---- truncate and copies ----------------------------------------------------------

FAKEKERNEL_EXPORT int truncate(const char *path, off_t length) noexcept {
    // A flash device fails with EINVAL before the change point, so no change request is recorded
    // for it.
    if (MtdIndexOfPath(AT_FDCWD, path) >= 0) return Fail(EINVAL);
    ChangePointAt("truncate", AT_FDCWD, path);
    return CallNext<int (*)(const char *, off_t)>(&gRealTruncate, "truncate", path, length);
}

FAKEKERNEL_EXPORT int truncate64(const char *path, off64_t length) noexcept {
    if (MtdIndexOfPath(AT_FDCWD, path) >= 0) return Fail(EINVAL);
    ChangePointAt("truncate", AT_FDCWD, path);
    return CallNext<int (*)(const char *, off64_t)>(&gRealTruncate64, "truncate64", path, length);
}

FAKEKERNEL_EXPORT int ftruncate(int fd, off_t length) noexcept {
    // The same rule for descriptors: truncating a board mtd device fails with EINVAL and never
    // reaches the real ftruncate.
    if (MtdIndexOfFd(fd) >= 0) return Fail(EINVAL);
    ChangePointAtFd("ftruncate", fd);
    return RealFtruncate(fd, length);
}

FAKEKERNEL_EXPORT int ftruncate64(int fd, off64_t length) noexcept {
    if (MtdIndexOfFd(fd) >= 0) return Fail(EINVAL);
    ChangePointAtFd("ftruncate", fd);
    return CallNext<int (*)(int, off64_t)>(&gRealFtruncate64, "ftruncate64", fd, length);
}

FAKEKERNEL_EXPORT ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t length,
                                          unsigned int flags) {
    // Only the destination is checked, so copying out of a flash device passes through. Failing a
    // copy into one with EINVAL makes programs fall back to plain writes, which then get the flash
    // semantics.
    if (MtdIndexOfFd(out) >= 0) return Fail(EINVAL);
    ChangePointAtFd("write", out);
    return CallNext<ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned int)>(
        &gRealCopyFileRange, "copy_file_range", in, inOffset, out, outOffset, length, flags);
}

FAKEKERNEL_EXPORT ssize_t sendfile(int out, int in, off_t *offset, size_t count) noexcept {
    // Like copy_file_range, only the output descriptor is tested. A pass-through transfer counts
    // as a "write" change request on that output.
    if (MtdIndexOfFd(out) >= 0) return Fail(EINVAL);
    ChangePointAtFd("write", out);
    return CallNext<ssize_t (*)(int, int, off_t *, size_t)>(&gRealSendfile, "sendfile", out, in, offset, count);
}

FAKEKERNEL_EXPORT ssize_t sendfile64(int out, int in, off64_t *offset, size_t count) noexcept {
    if (MtdIndexOfFd(out) >= 0) return Fail(EINVAL);
    ChangePointAtFd("write", out);
    return CallNext<ssize_t (*)(int, int, off64_t *, size_t)>(&gRealSendfile64, "sendfile64", out, in, offset, count);
}

FAKEKERNEL_EXPORT ssize_t splice(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t length,
                                 unsigned int flags) {
    // splice gets the same rule: a board mtd output fails with EINVAL, and any other output is a
    // "write" change request before the real splice.
    if (MtdIndexOfFd(out) >= 0) return Fail(EINVAL);
    ChangePointAtFd("write", out);
    return CallNext<ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned int)>(
        &gRealSplice, "splice", in, inOffset, out, outOffset, length, flags);
}
