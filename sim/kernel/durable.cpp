// fsync(2), fdatasync(2), sync(2), syncfs(2): what a power cut keeps
// (durable.h). The calls themselves pass through; when tracking is on, a
// successful one copies what it made durable into the store: the file's
// content, or the directory's entry list, or, for sync and syncfs, every
// file and directory of the board's durable roots.
#include "durable.h"

#include "fakekernel.h"
#include "kill.h"

#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace fakekernel;

void *gRealFsync, *gRealFdatasync, *gRealSync, *gRealSyncfs;

// Directories deeper than this below a root are not kept.
constexpr int kMaxDepth = 32;

bool PowerTracked() {
    SavedErrno keep;
    char value[8];
    return StateGet(kPowerTrackKey, value, sizeof value) && std::strcmp(value, "yes") == 0;
}

bool IsUnderRoot(const char *path) {
    for (const char *root : kDurableRoots) {
        size_t length = std::strlen(root);
        if (std::strncmp(path, root, length) == 0 && (path[length] == '/' || path[length] == '\0')) return true;
    }
    return false;
}

bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = RealWrite(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void MakeStoreDirs() {
    ::syscall(SYS_mkdirat, AT_FDCWD, kDurableDir, 0700);
    ::syscall(SYS_mkdirat, AT_FDCWD, kDurableFilesDir, 0700);
    ::syscall(SYS_mkdirat, AT_FDCWD, kDurableDirsDir, 0700);
}

// Writes the store file DIR/KEY through a temporary beside it: its content
// is read from IN (when IN >= 0) or taken from TEXT; it gets MODE, OWNER
// and GROUP.
bool StoreFile(const char *dir, const char *key, int in, const char *text, size_t textSize, mode_t mode, uid_t owner,
               gid_t group) {
    char path[PATH_MAX], tmp[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s", dir, key);
    std::snprintf(tmp, sizeof tmp, "%s/.%s.%d", dir, key, static_cast<int>(::getpid()));
    int out = RealOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        MakeStoreDirs();
        out = RealOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return false;
    }
    bool ok = true;
    if (in >= 0) {
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (!WriteAll(out, buf, static_cast<size_t>(n))) {
                ok = false;
                break;
            }
        }
    } else {
        ok = WriteAll(out, text, textSize);
    }
    ok = ::syscall(SYS_fchown, out, owner, group) == 0 && ok;
    ok = ::syscall(SYS_fchmod, out, mode & 07777) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (!ok || RealRename(tmp, path) != 0) {
        ::syscall(SYS_unlinkat, AT_FDCWD, tmp, 0);
        return false;
    }
    return true;
}

// Keeps the content of the regular file open for reading as IN.
void KeepFile(int in) {
    struct statx stx;
    char key[96];
    if (!DurableKey(in, "", AT_EMPTY_PATH, &stx, key, sizeof key) || !S_ISREG(stx.stx_mode)) return;
    StoreFile(kDurableFilesDir, key, in, nullptr, 0, stx.stx_mode, stx.stx_uid, stx.stx_gid);
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

bool Listable(const char *text) { return !std::strpbrk(text, "\t\n"); }

// Calls VISIT(name) for every entry of the directory open as DIR but "."
// and "..".
template <typename Visit>
void ForEachEntry(int dir, Visit visit) {
    ::lseek(dir, 0, SEEK_SET);
    alignas(8) char buf[8192];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            auto *entry = reinterpret_cast<LinuxDirent64 *>(buf + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            visit(name);
        }
    }
}

// Keeps the entry list of the directory open for reading as DIR. The list
// is built in a fixed buffer; a directory whose list does not fit is
// not kept (its older list, or none, stands).
void KeepDirectory(int dir) {
    struct statx self;
    char key[96];
    if (!DurableKey(dir, "", AT_EMPTY_PATH, &self, key, sizeof key) || !S_ISDIR(self.stx_mode)) return;
    char list[32768];
    size_t used = 0;
    bool fits = true;
    ForEachEntry(dir, [&](const char *name) {
        struct statx stx;
        char entryKey[96];
        char target[PATH_MAX];
        if (!Listable(name) || !DurableKey(dir, name, AT_SYMLINK_NOFOLLOW, &stx, entryKey, sizeof entryKey)) return;
        const char *type = nullptr;
        const char *middle = entryKey;
        if (S_ISREG(stx.stx_mode)) type = "f";
        else if (S_ISDIR(stx.stx_mode)) type = "d";
        else if (S_ISLNK(stx.stx_mode)) {
            ssize_t n = ::readlinkat(dir, name, target, sizeof target - 1);
            if (n <= 0) return;
            target[n] = '\0';
            if (!Listable(target)) return;
            type = "l";
            middle = target;
        }
        if (!type) return;
        int n = std::snprintf(list + used, sizeof list - used, "%s\t%s\t%s\n", type, middle, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof list - used) fits = false;
        else used += static_cast<size_t>(n);
    });
    if (fits) StoreFile(kDurableDirsDir, key, -1, list, used, 0600, 0, 0);
}

// Keeps everything below the directory open as DIR: its list, its regular
// files, its directories on the same device.
void KeepTree(int dir, int depth) {
    KeepDirectory(dir);
    struct stat self;
    if (depth >= kMaxDepth || ::fstat(dir, &self) != 0) return;
    ForEachEntry(dir, [&](const char *name) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISREG(st.st_mode)) {
            int in = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (in < 0) return;
            KeepFile(in);
            ::close(in);
        } else if (S_ISDIR(st.st_mode) && st.st_dev == self.st_dev) {
            int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (sub < 0) return;
            KeepTree(sub, depth + 1);
            ::close(sub);
        }
    });
}

void KeepEverything() {
    for (const char *root : kDurableRoots) {
        int dir = RealOpen(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        KeepTree(dir, 0);
        ::close(dir);
    }
}

// Keeps what an fsync of FD made durable: a regular file's content or a
// directory's entries, when FD is one of the board's files.
void KeepDescriptor(int fd) {
    char link[32], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    if (path[0] != '/' || !IsUnderRoot(path)) return;
    // A fresh descriptor for reading: FD may be open for writing only, and
    // its position stays where it is.
    int in = RealOpen(link, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return;
    struct stat st;
    if (::fstat(in, &st) == 0) {
        if (S_ISREG(st.st_mode)) KeepFile(in);
        else if (S_ISDIR(st.st_mode)) KeepDirectory(in);
    }
    ::close(in);
}

int AfterSync(int result, int fd) {
    if (result == 0 && PowerTracked()) {
        SavedErrno keep;
        if (fd >= 0) KeepDescriptor(fd);
        else KeepEverything();
    }
    return result;
}

} // namespace

FAKEKERNEL_EXPORT int fsync(int fd) {
    auto real = Next<int (*)(int)>(&gRealFsync, "fsync");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return AfterSync(real(fd), fd);
}

FAKEKERNEL_EXPORT int fdatasync(int fd) {
    auto real = Next<int (*)(int)>(&gRealFdatasync, "fdatasync");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return AfterSync(real(fd), fd);
}

FAKEKERNEL_EXPORT void sync() noexcept {
    auto real = Next<void (*)()>(&gRealSync, "sync");
    if (real) real();
    AfterSync(0, -1);
}

FAKEKERNEL_EXPORT int syncfs(int fd) noexcept {
    auto real = Next<int (*)(int)>(&gRealSyncfs, "syncfs");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return AfterSync(real(fd), -1);
}
