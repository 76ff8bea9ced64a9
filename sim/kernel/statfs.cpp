// statfs(2), statvfs(3) and their 64-bit forms: the free space of chosen
// file systems.
//
// "statfs.PATH" = MIB: a query of PATH, or of any path below it, reports
// 4096-byte blocks with MIB mebibytes free and available, and one more
// mebibyte in use. The nearest configured PATH wins. The query itself
// still goes to the real kernel first, so a path that does not exist
// fails as it would.
#include "fakekernel.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace {

using namespace fakekernel;

void *gRealStatfs;
void *gRealStatfs64;
void *gRealStatvfs;
void *gRealStatvfs64;

constexpr unsigned long kBlockSize = 4096;
constexpr unsigned long long kBlocksPerMib = (1024 * 1024) / kBlockSize;

// The configured free space of the file system holding PATH, in blocks.
bool FreeBlocks(const char *path, unsigned long long *blocks) {
    SavedErrno keep;
    char key[PATH_MAX + 8] = "statfs.";
    constexpr size_t prefix = 7;
    if (!path || !AbsolutePath(AT_FDCWD, path, key + prefix, sizeof key - prefix)) return false;
    for (;;) {
        long long mib = 0;
        if (StateGetNumber(key, &mib) && mib >= 0) {
            *blocks = static_cast<unsigned long long>(mib) * kBlocksPerMib;
            return true;
        }
        char *slash = std::strrchr(key + prefix, '/');
        if (!slash || (slash == key + prefix && slash[1] == '\0')) return false;
        // Up one directory; the root keeps its slash.
        if (slash == key + prefix) slash[1] = '\0';
        else *slash = '\0';
    }
}

template <typename Fs>
void SetStatfs(Fs *buf, unsigned long long free) {
    buf->f_bsize = kBlockSize;
    buf->f_frsize = kBlockSize;
    buf->f_blocks = free + kBlocksPerMib;
    buf->f_bfree = free;
    buf->f_bavail = free;
}

template <typename Fn, typename Buf>
int Query(void **cache, const char *name, const char *path, Buf *buf) {
    auto real = Next<Fn>(cache, name);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    int rc = real(path, buf);
    unsigned long long free = 0;
    if (rc == 0 && buf && FreeBlocks(path, &free)) SetStatfs(buf, free);
    return rc;
}

} // namespace

FAKEKERNEL_EXPORT int statfs(const char *path, struct statfs *buf) noexcept {
    return Query<int (*)(const char *, struct statfs *)>(&gRealStatfs, "statfs", path, buf);
}

FAKEKERNEL_EXPORT int statfs64(const char *path, struct statfs64 *buf) noexcept {
    return Query<int (*)(const char *, struct statfs64 *)>(&gRealStatfs64, "statfs64", path, buf);
}

FAKEKERNEL_EXPORT int statvfs(const char *path, struct statvfs *buf) noexcept {
    return Query<int (*)(const char *, struct statvfs *)>(&gRealStatvfs, "statvfs", path, buf);
}

FAKEKERNEL_EXPORT int statvfs64(const char *path, struct statvfs64 *buf) noexcept {
    return Query<int (*)(const char *, struct statvfs64 *)>(&gRealStatvfs64, "statvfs64", path, buf);
}
