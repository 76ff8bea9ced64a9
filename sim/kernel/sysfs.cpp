// The board's /sys files behave as sysfs attributes towards writers: one
// without any write bit has no store method, and opening it for writing
// fails with EACCES whoever asks (the kernel refuses it before any
// permission check, so root is refused too). An attribute the state names
// as a sink ("sysfs.sink.PATH=yes") takes every write and keeps its value,
// as an attribute whose driver clamps or ignores what it is given.
// Everything else passes.
#include "fakekernel.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>

namespace fakekernel {

const char *SysfsOpenPath(int dirfd, const char *path, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY || !path) return path;
    if (path[0] == '/' && std::strncmp(path, "/sys/", 5) != 0) return path;
    SavedErrno keep;
    char absolute[PATH_MAX];
    if (!AbsolutePath(dirfd, path, absolute, sizeof absolute) || std::strncmp(absolute, "/sys/", 5) != 0)
        return path;
    struct stat st;
    if (::stat(absolute, &st) != 0 || !S_ISREG(st.st_mode)) return path;
    if ((st.st_mode & 0222) == 0) return nullptr;
    char key[PATH_MAX + 16];
    char value[8];
    std::snprintf(key, sizeof key, "sysfs.sink.%s", absolute);
    if (StateGet(key, value, sizeof value) && std::strcmp(value, "yes") == 0) return "/dev/null";
    return path;
}

} // namespace fakekernel
