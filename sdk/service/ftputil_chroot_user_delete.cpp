// Removes users (in any letter case) from the FTP chroot list.
#define VEXA_MODULE "ftputil_chroot_user_delete"
#include "service_internal.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

// Names that are not in the list are ignored. The caller's list is only read.
extern "C" int VEXAFTPDeleteChrootUser(const SzList *names) {
    if (!names) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        const vexa::UniqueFile in(std::fopen(SZF_FTP_CHROOT, "re"));
        if (!in) {
            if (errno == ENOENT) return 0; // nobody to remove
            VLIBSyslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", "VEXAFTPDeleteChrootUser", __LINE__,
                       std::strerror(errno));
            VEXA_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        // The replacement file gets the mode of the existing list.
        struct stat st {};
        if (fstat(fileno(in.get()), &st) != 0) {
            VEXA_ERR(ERR_STAT_FAILED);
            return -1;
        }
        // A line is kept unless it matches a given name in any letter case; "alice" removes
        // "Alice".
        const auto keep = [names](const std::string &name) {
            return !vexa::ListHoldsNoCase(names, name.c_str());
        };
        // No extra names: only lines are removed.
        if (const int code = vexa::RewriteChrootList(in.get(), st.st_mode, keep, nullptr)) {
            VEXA_ERR(code);
            return -1;
        }
        return 0;
    } catch (...) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
