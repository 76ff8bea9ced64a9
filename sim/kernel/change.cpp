// The requests that change the board's file tree without writing a file:
// unlink, link, symlink, mkdir, rmdir, chmod and chown in all their forms.
// Each is a change request of the change plans (kill.h), seen before it is
// carried out, and otherwise passes straight through. remove(3) is here
// too, because the C library carries it out with internal calls that a
// preload does not see.
#include "kill.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace fakekernel;

// Each pointer is handed to Next as the cache for the call of the same name, so the lookup of the
// next definition is shared by every call of that function.
void *gRealUnlink, *gRealUnlinkat, *gRealRemove, *gRealLink, *gRealLinkat, *gRealSymlink, *gRealSymlinkat;
void *gRealMkdir, *gRealMkdirat, *gRealRmdir;
void *gRealChmod, *gRealFchmod, *gRealFchmodat, *gRealChown, *gRealFchown, *gRealLchown, *gRealFchownat;

// Forwards ARGS unchanged to the next definition of NAME and returns its result; when no
// definition is found it sets ENOSYS and returns -1 without calling anything.
template <typename Fn, typename... Args>
int CallNext(void **cache, const char *name, Args... args) {
    auto real = Next<Fn>(cache, name);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(args...);
}

// A request on the descriptor itself (AT_EMPTY_PATH with an empty path)
// or on a path relative to it.
void ChangePointAtEither(const char *call, int dirfd, const char *path, int flags) {
    // An empty path with AT_EMPTY_PATH is counted as a request on DIRFD itself; a null path, or
    // AT_EMPTY_PATH with a non-empty path, goes to ChangePointAt with the path.
    if ((flags & AT_EMPTY_PATH) && path && path[0] == '\0') ChangePointAtFd(call, dirfd);
    else ChangePointAt(call, dirfd, path);
}

} // namespace

FAKEKERNEL_EXPORT int unlink(const char *path) noexcept {
    // The point comes before the call, so a plan acting here sees the tree as it was before the
    // unlink.
    ChangePointAt("unlink", AT_FDCWD, path);
    return CallNext<int (*)(const char *)>(&gRealUnlink, "unlink", path);
}

FAKEKERNEL_EXPORT int unlinkat(int dirfd, const char *path, int flags) noexcept {
    // With AT_REMOVEDIR the request is counted as "rmdir", so a plan on rmdir catches both rmdir
    // and unlinkat removing a directory.
    ChangePointAt((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, path);
    return CallNext<int (*)(int, const char *, int)>(&gRealUnlinkat, "unlinkat", dirfd, path, flags);
}

FAKEKERNEL_EXPORT int remove(const char *path) noexcept {
    // remove keeps a name of its own, "remove", whether the file it names is a file or a
    // directory.
    ChangePointAt("remove", AT_FDCWD, path);
    return CallNext<int (*)(const char *)>(&gRealRemove, "remove", path);
}

FAKEKERNEL_EXPORT int link(const char *oldpath, const char *newpath) noexcept {
    // Only NEWPATH is counted: it is the entry that appears, while OLDPATH's file is unchanged.
    ChangePointAt("link", AT_FDCWD, newpath);
    return CallNext<int (*)(const char *, const char *)>(&gRealLink, "link", oldpath, newpath);
}

FAKEKERNEL_EXPORT int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
                             int flags) noexcept {
    // As for link, the point sees only the new entry; OLDDIRFD and FLAGS play no part in it.
    ChangePointAt("link", newdirfd, newpath);
    return CallNext<int (*)(int, const char *, int, const char *, int)>(&gRealLinkat, "linkat", olddirfd, oldpath,
                                                                        newdirfd, newpath, flags);
}

FAKEKERNEL_EXPORT int symlink(const char *target, const char *path) noexcept {
    // PATH is the entry created; TARGET is just the link's text and need not exist.
    ChangePointAt("symlink", AT_FDCWD, path);
    return CallNext<int (*)(const char *, const char *)>(&gRealSymlink, "symlink", target, path);
}

FAKEKERNEL_EXPORT int symlinkat(const char *target, int dirfd, const char *path) noexcept {
    ChangePointAt("symlink", dirfd, path);
    return CallNext<int (*)(const char *, int, const char *)>(&gRealSymlinkat, "symlinkat", target, dirfd, path);
}

FAKEKERNEL_EXPORT int mkdir(const char *path, mode_t mode) noexcept {
    ChangePointAt("mkdir", AT_FDCWD, path);
    return CallNext<int (*)(const char *, mode_t)>(&gRealMkdir, "mkdir", path, mode);
}

FAKEKERNEL_EXPORT int mkdirat(int dirfd, const char *path, mode_t mode) noexcept {
    // mkdirat is counted as "mkdir", like mkdir, with DIRFD resolving a relative path.
    ChangePointAt("mkdir", dirfd, path);
    return CallNext<int (*)(int, const char *, mode_t)>(&gRealMkdirat, "mkdirat", dirfd, path, mode);
}

FAKEKERNEL_EXPORT int rmdir(const char *path) noexcept {
    ChangePointAt("rmdir", AT_FDCWD, path);
    return CallNext<int (*)(const char *)>(&gRealRmdir, "rmdir", path);
}

FAKEKERNEL_EXPORT int chmod(const char *path, mode_t mode) noexcept {
    ChangePointAt("chmod", AT_FDCWD, path);
    return CallNext<int (*)(const char *, mode_t)>(&gRealChmod, "chmod", path, mode);
}

FAKEKERNEL_EXPORT int fchmod(int fd, mode_t mode) noexcept {
    // With no path, the point is taken through the descriptor.
    ChangePointAtFd("chmod", fd);
    return CallNext<int (*)(int, mode_t)>(&gRealFchmod, "fchmod", fd, mode);
}

FAKEKERNEL_EXPORT int fchmodat(int dirfd, const char *path, mode_t mode, int flags) noexcept {
    // fchmodat may name the descriptor itself or a path relative to it.
    ChangePointAtEither("chmod", dirfd, path, flags);
    return CallNext<int (*)(int, const char *, mode_t, int)>(&gRealFchmodat, "fchmodat", dirfd, path, mode, flags);
}

FAKEKERNEL_EXPORT int chown(const char *path, uid_t owner, gid_t group) noexcept {
    ChangePointAt("chown", AT_FDCWD, path);
    return CallNext<int (*)(const char *, uid_t, gid_t)>(&gRealChown, "chown", path, owner, group);
}

FAKEKERNEL_EXPORT int fchown(int fd, uid_t owner, gid_t group) noexcept {
    ChangePointAtFd("chown", fd);
    return CallNext<int (*)(int, uid_t, gid_t)>(&gRealFchown, "fchown", fd, owner, group);
}

FAKEKERNEL_EXPORT int lchown(const char *path, uid_t owner, gid_t group) noexcept {
    // lchown is counted as "chown", the same as chown, though it acts on a symbolic link rather
    // than its target.
    ChangePointAt("chown", AT_FDCWD, path);
    return CallNext<int (*)(const char *, uid_t, gid_t)>(&gRealLchown, "lchown", path, owner, group);
}

FAKEKERNEL_EXPORT int fchownat(int dirfd, const char *path, uid_t owner, gid_t group, int flags) noexcept {
    // As for fchmodat, the flags decide whether the descriptor or the path is counted.
    ChangePointAtEither("chown", dirfd, path, flags);
    return CallNext<int (*)(int, const char *, uid_t, gid_t, int)>(&gRealFchownat, "fchownat", dirfd, path, owner,
                                                                  group, flags);
}
