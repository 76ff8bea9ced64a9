// Removing whatever temporary files of a user dump remain.
#define VEXA_MODULE "user_remove_tmp_files"
#include "account/account_internal.h"

#include <cerrno>

// Removes the ".tmp" copy of each of the four flat files, trying every one even after a failure;
// returns 0 when each is gone or never existed, -1 if any removal failed.
extern "C" int VEXAUserRemoveTmpFiles(void) try {
    const char *const targets[] = {SZF_SMBPASSWD, SZF_SHADOW, SZF_PASSWD, SZF_VEXAUSER};
    int result = 0;
    for (const char *target : targets) {
        const std::string tmp = std::string(target) + ".tmp";
        // ENOENT counts as success, since a missing temporary file leaves nothing to remove, so
        // repeated calls stay quiet.
        if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
            ACC_LOG(LOG_ERR, "remove %s file failed!", tmp.c_str());
            VEXA_ERR(ERR_REMOVE_FAILED);
            result = -1;
        }
    }
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
