// Moving the user dump's temporary files over the flat files, in the
// order Samba file, shadow, passwd, privilege file.
#define VEXA_MODULE "user_rename_tmp_files"
#include "account/account_internal.h"

#include <cerrno>

extern "C" int VEXAUserRenameTmpFiles(void) try {
    const char *const targets[] = {SZF_SMBPASSWD, SZF_SHADOW, SZF_PASSWD, SZF_VEXAUSER};
    for (const char *target : targets) {
        const std::string tmp = std::string(target) + ".tmp";
        if (access(tmp.c_str(), F_OK) != 0) continue;
        if (rename(tmp.c_str(), target) != 0) {
            ACC_LOG(LOG_WARNING, "rename %s file failed!", target);
            return ACC_FAIL(ERR_RENAME_FAILED);
        }
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
