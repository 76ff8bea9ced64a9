// Stores the MTU chosen for an interface in the main settings file, under
// the key "<interface>_mtu".
#define VEXA_MODULE "net_conf_set_mtu_value"
#include "vexa_internal.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

constexpr int kLockTimeoutSeconds = 5;
// The key "<name>_mtu" fits 16 bytes with its terminator.
constexpr size_t kMaxNameLength = 11;

} // namespace

extern "C" int VEXANetConfSetMTUValue(const char *mtu, const char *name) {
    if (!mtu || !name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A longer name cut to fit would store the value under another
    // interface's key.
    if (std::strlen(name) > kMaxNameLength) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char key[kMaxNameLength + sizeof "_mtu"];
    std::snprintf(key, sizeof key, "%s_mtu", name);

    if (VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, kLockTimeoutSeconds) != 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to lock vexainfo(%X)", VEXA_MODULE, __LINE__, VLIBErrGet());
        return -1;
    }
    int result = 0;
    if (VLIBFileSetKeyValue(SZF_VEXA_INFO, key, mtu, SZ_FMT_KEY_QUOTED_VALUE) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to set MTU value(%X)", VEXA_MODULE, __LINE__, VLIBErrGet());
        result = -1;
    }
    if (VLIBFileUnlock(LOCK_VEXAINFO) != 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to unlock vexainfo(%X)", VEXA_MODULE, __LINE__, VLIBErrGet());
        return -1;
    }
    // A failed write keeps the error state the write recorded.
    return result;
}
