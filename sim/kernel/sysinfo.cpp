// sysinfo(2): the board's uptime comes from the state file.
#include "fakekernel.h"

#include <sys/sysinfo.h>

namespace {
void *gRealSysinfo;
}

FAKEKERNEL_EXPORT int sysinfo(struct sysinfo *info) noexcept {
    using namespace fakekernel;
    auto real = Next<int (*)(struct sysinfo *)>(&gRealSysinfo, "sysinfo");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    int rc = real(info);
    if (rc == 0) {
        SavedErrno keep;
        long long uptime = 0;
        // Only a successful real call is changed, and only its uptime field; without an uptime
        // number in the state the real figure stays.
        if (StateGetNumber("uptime", &uptime)) info->uptime = static_cast<long>(uptime);
    }
    return rc;
}
