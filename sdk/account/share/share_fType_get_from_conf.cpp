// The access type of the "guest ok" and "writeable" switches.
#define VEXA_MODULE "share_fType_get_from_conf"
#include "account/account_internal.h"

// yes/yes gives read-write, yes/no gives read-only, and no/no gives no access. Any other pair
// fails with ERR_FAILED, including no/yes, values in another case, or a null.
extern "C" int ShareFTypeGetFromConf(const char *guestOk, const char *writeable) try {
    if (guestOk && writeable) {
        const bool guest = std::strcmp(guestOk, "yes") == 0;
        if (guest && std::strcmp(writeable, "yes") == 0) return SHARE_TYPE_READ_WRITE;
        if (guest && std::strcmp(writeable, "no") == 0) return SHARE_TYPE_READ_ONLY;
        if (std::strcmp(guestOk, "no") == 0 && std::strcmp(writeable, "no") == 0) {
            return SHARE_TYPE_NO_ACCESS;
        }
    }
    return ACC_FAIL(ERR_FAILED);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
