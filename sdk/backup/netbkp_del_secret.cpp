// Removing an rsync server account's credential line.
#define VEXA_MODULE "netbkp_del_secret"
#include "backup_internal.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>

extern "C" int VEXANetBackupDelSecret(const char *name) try {
    // The name is used as given. Unlike the lookup, "admin" is not turned into "root" here.
    if (!name) return BKP_FAIL(ERR_BAD_PARAMETERS);
    struct stat st;
    // A missing secrets file is an error (ERR_NO_SUCH_FILE), not "nothing to remove". errno is
    // restored so that %m shows the stat error.
    if (stat(SZF_RSYNCD_SECRETS, &st) != 0) {
        const int error = errno;
        VEXA_ERR(error == ENOENT ? ERR_NO_SUCH_FILE : ERR_STAT_FAILED);
        errno = error;
        VLIBSyslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]\n", VEXA_MODULE, "NetBackupDelSecret",
                   __LINE__, SZF_RSYNCD_SECRETS, error);
        return -1;
    }
    // The ":" keeps "bob" from matching a "bobby:" line.
    const std::string prefix = std::string(name) + ":";
    // Only a negative result fails, so a name with no line still returns 0.
    if (VLIBFileSetLine(SZF_RSYNCD_SECRETS, prefix.c_str(), nullptr, OP_FIND_PREFIX) < 0) {
        VLIBSyslog(LOG_ERR, "%s %s(%d): VLIBFileSetLine(szFile=[%s], szKey=[%s]) failed (Delete Failed)", VEXA_MODULE,
                   "NetBackupDelSecret", __LINE__, SZF_RSYNCD_SECRETS, prefix.c_str());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return BKP_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return BKP_FAIL(ERR_FAILED);
}
