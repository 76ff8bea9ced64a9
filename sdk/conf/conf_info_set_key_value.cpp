// Sets one key of the main settings file under its named lock.
#define VEXA_MODULE "conf_info_set_key_value"
#include "vexa_internal.h"

namespace {
constexpr int kLockTimeoutSeconds = 5;
}

extern "C" {

int VEXAINFOSetKeyValue(const char *key, const char *value) {
    if (!key || !value) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, kLockTimeoutSeconds) != 0) return -1;
    int written = VLIBFileSetKeyValue(SZF_VEXA_INFO, key, value, SZ_FMT_KEY_QUOTED_VALUE);
    // Released in every case; a failed write keeps its own error code.
    int released = VLIBFileUnlock(LOCK_VEXAINFO);
    return written < 0 || released != 0 ? -1 : 0;
}

} // extern "C"
