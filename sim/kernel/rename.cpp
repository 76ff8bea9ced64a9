// rename(2), renameat(2), renameat2(2): the rename fault plan.
//
// "fault.rename" = "<path> <errno>": a rename whose new path is <path>
// fails with that errno and changes nothing. Paths are compared after
// making the new path absolute (against the current directory or the
// directory descriptor) and folding ".", ".." and repeated slashes; the
// simulation's own directory is never affected. A kill plan "rename K"
// (kill.h) stops the process at the K-th rename before it takes effect; a
// rename is a change request of the change plans too.
#include "fakekernel.h"
#include "kill.h"

#include <climits>
#include <cstring>
#include <fcntl.h>

namespace {

void *gRealRename;
void *gRealRenameat;
void *gRealRenameat2;

bool IsUnderSimDir(const char *path) {
    size_t len = std::strlen(fakekernel::kSimDir);
    return std::strncmp(path, fakekernel::kSimDir, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

// The errno planned for a rename onto NEWPATH, or 0.
int PlannedFault(int newdirfd, const char *newpath) {
    using namespace fakekernel;
    SavedErrno keep;
    char plan[PATH_MAX + 32];
    if (!newpath || !StateGet("fault.rename", plan, sizeof plan)) return 0;
    char *space = std::strrchr(plan, ' ');
    long long error = 0;
    if (!space || !ParseNumber(space + 1, &error) || error <= 0 || error >= 4096) return 0;
    *space = '\0';
    if (plan[0] != '/') return 0;
    NormalizePath(plan);
    char target[PATH_MAX];
    if (!AbsolutePath(newdirfd, newpath, target, sizeof target) || IsUnderSimDir(target)) return 0;
    return std::strcmp(plan, target) == 0 ? static_cast<int>(error) : 0;
}

} // namespace

namespace fakekernel {

int RealRename(const char *oldpath, const char *newpath) {
    auto real = Next<int (*)(const char *, const char *)>(&gRealRename, "rename");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(oldpath, newpath);
}

} // namespace fakekernel

FAKEKERNEL_EXPORT int rename(const char *oldpath, const char *newpath) noexcept {
    fakekernel::KillPointAtRename(AT_FDCWD, newpath);
    fakekernel::ChangePointAt("rename", AT_FDCWD, newpath);
    if (int error = PlannedFault(AT_FDCWD, newpath)) {
        errno = error;
        return -1;
    }
    auto real = fakekernel::Next<int (*)(const char *, const char *)>(&gRealRename, "rename");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(oldpath, newpath);
}

FAKEKERNEL_EXPORT int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) noexcept {
    fakekernel::KillPointAtRename(newdirfd, newpath);
    fakekernel::ChangePointAt("rename", newdirfd, newpath);
    if (int error = PlannedFault(newdirfd, newpath)) {
        errno = error;
        return -1;
    }
    auto real = fakekernel::Next<int (*)(int, const char *, int, const char *)>(&gRealRenameat, "renameat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(olddirfd, oldpath, newdirfd, newpath);
}

FAKEKERNEL_EXPORT int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
                                unsigned int flags) noexcept {
    fakekernel::KillPointAtRename(newdirfd, newpath);
    fakekernel::ChangePointAt("rename", newdirfd, newpath);
    if (int error = PlannedFault(newdirfd, newpath)) {
        errno = error;
        return -1;
    }
    using Renameat2 = int (*)(int, const char *, int, const char *, unsigned int);
    auto real = fakekernel::Next<Renameat2>(&gRealRenameat2, "renameat2");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
