// The names of the shares of chosen kinds: 1 ordinary, 2 USB, 4 SATA.
#define VEXA_MODULE "share_enum"
#include "account/account_internal.h"

namespace {

// Matches "usbbackup", or "usbshare" followed only by ASCII letters and digits, including
// "usbshare" on its own. "usbshare-1" does not match.
bool IsUsb(const char *name) {
    if (std::strcmp(name, "usbbackup") == 0) return true;
    if (std::strncmp(name, "usbshare", 8) != 0) return false;
    for (const char *c = name + 8; *c; ++c) {
        const bool alnum = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// Every comparison is exact and case-sensitive. Any name that is neither USB nor one of the two
// SATA names counts as ordinary.
int KindOf(const char *name) {
    if (IsUsb(name)) return SHARE_KIND_USB;
    if (std::strcmp(name, "satashare") == 0 || std::strcmp(name, "satabackup") == 0) {
        return SHARE_KIND_SATA;
    }
    return SHARE_KIND_NORMAL;
}

// arg points to the kinds mask. For example, with only the SATA bit set, "satashare" gives 1 and
// "usbshare1" gives 0.
int MatchKind(const VEXASHARE *share, void *arg) {
    return (KindOf(share->szName) & *static_cast<int *>(arg)) != 0 ? 1 : 0;
}

} // namespace

// Returns the number of names appended, or -1. The Samba lock is taken shared and without
// blocking. It is released after a failed open or enumeration too, and a failed unlock replaces
// the result with an error.
extern "C" int VEXAShareEnum(SzList **ppsl, int kinds) try {
    if (!ppsl || !*ppsl || kinds < 1 || kinds > 7) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (VLIBFileLock(LOCK_SMB | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    if (VEXABDb *db = VEXAShareDBOpen()) {
        // Only the match callback is given, so no start or finish runs.
        const VEXASHAREENUMOPS ops = {nullptr, MatchKind, nullptr};
        result = VEXAShareDBEnumInternal(db, ppsl, &ops, &kinds, kinds);
        VEXAShareDBClose(db);
    } else {
        VEXA_ERR(vexa::account::OpenFailedCode());
    }
    if (VLIBFileUnlock(LOCK_SMB) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
