// The credential of an rsync server account.
#define VEXA_MODULE "netbkp_get_server_passwd"
#include "backup_internal.h"

#include <new>

using namespace vexa::backup;

extern "C" int VEXANetBackupGetServerPasswd(const char *name, char *out, int cbOut) try {
    if (!name || !out || cbOut < 0) return BKP_FAIL(ERR_BAD_PARAMETERS);
    std::string credential;
    int code = 0;
    // "admin" is looked up under the name "root".
    const int found = FindSecret(RsyncAccountName(name), &credential, &code);
    // When there is no line, the error is ERR_NOT_FOUND. When the file cannot be read,
    // FindSecret's own code is recorded.
    if (found <= 0) {
        VEXA_ERR(found < 0 ? code : ERR_NOT_FOUND);
        VLIBSyslog(LOG_ERR, "%s(%d):can not get rsync server password! ", VEXA_MODULE, __LINE__);
        return -1;
    }
    // A "name:" line with nothing after the colon is a format error.
    if (credential.empty()) {
        VEXA_ERR(ERR_BAD_FORMAT);
        VLIBSyslog(LOG_ERR, "%s(%d): %s format error! ", VEXA_MODULE, __LINE__, SZF_RSYNCD_SECRETS);
        return -1;
    }
    // A credential cut short would be another credential.
    if (credential.size() >= static_cast<size_t>(cbOut)) {
        // The output is left empty rather than stale. A 13-byte credential needs a cbOut of 14 or
        // more.
        if (cbOut > 0) out[0] = '\0';
        return BKP_FAIL(ERR_BUFFER_TOO_SMALL);
    }
    std::memcpy(out, credential.c_str(), credential.size() + 1);
    return 0;
} catch (const std::bad_alloc &) {
    return BKP_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return BKP_FAIL(ERR_FAILED);
}
