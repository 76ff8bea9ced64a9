// Appends the names of the FTP chroot list to a string list.
#define VEXA_MODULE "ftputil_chroot_user_enum"
#include "service_internal.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>

// Items are appended to the list the caller passes in, so both ppsl and *ppsl must be non-null.
// The result is the list's whole item count afterwards, counting items it held before.
extern "C" int VEXAFTPEnumChrootUser(SzList **ppsl) {
    if (!ppsl || !*ppsl) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        const vexa::UniqueFile in(std::fopen(SZF_FTP_CHROOT, "re"));
        if (!in) {
            // A missing list file means there are no names. The call returns 0 rather than the
            // item count and leaves the list untouched.
            if (errno == ENOENT) return 0;
            VLIBSyslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", VEXA_MODULE, __LINE__, std::strerror(errno));
            VEXA_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        std::string name;
        while (vexa::NextChrootName(in.get(), &name)) {
            if (VLIBSzListPush(ppsl, name.c_str()) < 0) {
                VLIBSyslog(LOG_ERR, "%s(%d) VLIBSzListPush failed!! err=[%d]", VEXA_MODULE, __LINE__, VLIBErrGet());
                return -1;
            }
        }
        // NextChrootName returns false both at the end of the file and on a read error; only
        // ferror tells them apart.
        if (std::ferror(in.get())) {
            VEXA_ERR(ERR_READ_FAILED);
            return -1;
        }
        return (*ppsl)->nItem;
    } catch (...) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
