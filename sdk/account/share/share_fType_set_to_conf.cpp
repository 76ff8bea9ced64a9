// The "guest ok" and "writeable" switches of an access type.
#define VEXA_MODULE "share_fType_set_to_conf"
#include "account/account_internal.h"

// Each buffer needs at least 4 bytes, which fits "yes" and its terminator. The bits are tested in
// the order no-access, read-write, read-only, so a value with several bits set takes the first.
// For example, read-write plus read-only gives yes/yes. A value with none of the bits gives
// ERR_SHARE_FTYPE_INVALID and leaves both buffers unchanged.
extern "C" int ShareFTypeSetToConf(int fType, char *guestOk, int cbGuestOk, char *writeable,
                                   int cbWriteable) try {
    if (!guestOk || !writeable || cbGuestOk < 4 || cbWriteable < 4) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    const char *guest = nullptr, *write = nullptr;
    if (fType & SHARE_TYPE_NO_ACCESS) {
        guest = "no", write = "no";
    } else if (fType & SHARE_TYPE_READ_WRITE) {
        guest = "yes", write = "yes";
    } else if (fType & SHARE_TYPE_READ_ONLY) {
        guest = "yes", write = "no";
    } else {
        return ACC_FAIL(ERR_SHARE_FTYPE_INVALID);
    }
    std::strcpy(guestOk, guest);
    std::strcpy(writeable, write);
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
