// Adds users to the FTP chroot list. Names already in it (in any letter
// case) are taken out of the caller's list, so that none is added twice.
#define VEXA_MODULE "ftputil_chroot_user_add"
#include "service_internal.h"

#include <cerrno>
#include <sys/stat.h>

extern "C" int VEXAFTPAddChrootUser(SzList *names) {
    if (!names || !vexa::NamesFitLines(names)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        const vexa::UniqueFile in(std::fopen(SZF_FTP_CHROOT, "re"));
        if (!in && errno != ENOENT) {
            // A list that exists but cannot be read is not replaced.
            VEXA_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        if (!in) {
            // No list yet: it holds just the given names.
            const mode_t mask = umask(0);
            umask(mask);
            if (const int code = vexa::RewriteChrootList(nullptr, 0666 & ~mask, nullptr, names)) {
                VEXA_ERR(code);
                return -1;
            }
            return 0;
        }
        struct stat st {};
        if (fstat(fileno(in.get()), &st) != 0) {
            VEXA_ERR(ERR_STAT_FAILED);
            return -1;
        }
        const auto keep = [names](const std::string &name) {
            for (int i = 0; i < names->nItem; ++i) {
                const char *item = SzVLIBSzListGet(names, i);
                if (item && VLIBUnicodeUTF8StrCaseCmp(item, name.c_str()) == 0) {
                    SzVLIBSzListRemove(names, i--);
                }
            }
            return true;
        };
        if (const int code = vexa::RewriteChrootList(in.get(), st.st_mode, keep, names)) {
            VEXA_ERR(code);
            return -1;
        }
        return 0;
    } catch (...) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
