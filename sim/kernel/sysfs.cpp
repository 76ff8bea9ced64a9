// The board's /sys files behave as sysfs attributes towards writers: one
// without any write bit has no store method, and opening it for writing
// fails with EACCES whoever asks (the kernel refuses it before any
// permission check, so root is refused too). Everything else passes.
#include "fakekernel.h"

#include <cstring>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>

namespace fakekernel {

bool SysfsRefusesWriter(int dirfd, const char *path, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY || !path) return false;
    SavedErrno keep;
    if (path[0] == '/' && std::strncmp(path, "/sys/", 5) != 0) return false;
    char absolute[PATH_MAX];
    if (!AbsolutePath(dirfd, path, absolute, sizeof absolute) || std::strncmp(absolute, "/sys/", 5) != 0)
        return false;
    struct stat st;
    if (::stat(absolute, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & 0222) == 0;
}

} // namespace fakekernel
