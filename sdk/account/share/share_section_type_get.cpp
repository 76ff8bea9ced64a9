// Whether a section of the Samba configuration is one of the reserved
// ones kept line by line ("global", "home", "printers").
#define VEXA_MODULE "share_section_type_get"
#include "account/account_internal.h"

#include <strings.h>

extern "C" int VEXAShareSectionTypeGet(const char *name) try {
    if (!name) return ACC_FAIL(ERR_BAD_PARAMETERS);
    for (const char *reserved : {"global", "home", "printers"}) {
        if (strcasecmp(name, reserved) == 0) return 1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
