// The FTP passive port window of old firmware could be any width; the new
// FTP server takes at most 128 ports.
#include "migrate/service_migration.h"
#include "updater.h"

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

namespace {

constexpr const char *kLowPort = "ftplowport";
constexpr const char *kHighPort = "ftphighport";
// The window counts both ends: 128 ports run from the low port to the low port plus 127.
constexpr long kMaxPorts = 128;
constexpr int kPortSize = 128;

} // namespace

// Returns 0 when the window already fits or has been narrowed, and -1 (logged) when a key cannot
// be read or the new high port cannot be stored.
extern "C" int UpdateFTPPassivePortRange(void) {
    char low[kPortSize] = "";
    char high[kPortSize] = "";
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, kLowPort, low, sizeof low, 0) < 0) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s) VLIBFileGetKeyValue(SZF_VEXA_INFO, SZK_FTP_LOW_PORT) fail", "updater",
                   __LINE__, "UpdateFTPPassivePortRange");
        return -1;
    }
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, kHighPort, high, sizeof high, 0) < 0) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s) VLIBFileGetKeyValue(SZF_VEXA_INFO, SZK_FTP_HIGH_PORT) fail", "updater",
                   __LINE__, "UpdateFTPPassivePortRange");
        return -1;
    }
    const long lowPort = std::strtol(low, nullptr, 10);
    const long highPort = std::strtol(high, nullptr, 10);
    // Only the high port moves. With low 50000 and high 50400 the width is 401, so high becomes
    // 50127. A window of 128 ports or fewer is left as it is.
    if (highPort - lowPort + 1 <= kMaxPorts) return 0;

    char buf[kPortSize];
    std::snprintf(buf, sizeof buf, "%ld", lowPort + kMaxPorts - 1);
    if (VEXAINFOSetKeyValue(kHighPort, buf) < 0) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s) VEXAINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", "updater",
                   __LINE__, "UpdateFTPPassivePortRange", buf);
        return -1;
    }
    return 0;
}
