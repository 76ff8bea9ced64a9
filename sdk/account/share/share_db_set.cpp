// Writing one share record: a new share, or the replacement of an old one.
#define VEXA_MODULE "share_db_set"
#include "account/account_internal.h"

using namespace vexa::account;

// With oldName, the old record is deleted and the new one is written under the new name. Without
// it, the name must be unused, or the call fails with ERR_SHARE_EXISTS. Otherwise the result is
// that of VEXABDbSet.
extern "C" int VEXAShareDBSet(VEXABDb *pDb, const char *oldName, const VEXASHARE *pShare) try {
    if (!pDb || !pShare || !pShare->szName) return ACC_FAIL(ERR_BAD_PARAMETERS);
    char key[kShareKeySize];
    const int cbKey = UpperKey(pShare->szName, key, sizeof(key));
    if (cbKey < 0) return -1;
    // Packing works on the copy, because VEXAShareDBPack needs every text pointer to lie inside
    // the block, after the header and below cbData.
    vexa::UniqueMalloc<VEXASHARE> copy(VEXAShareAlloc(pShare));
    if (!copy) return -1;
    if (oldName) {
        // A deletion that fails with ERR_NOT_FOUND is let through, so replacing a share that does
        // not exist still writes the new one.
        if (VEXAShareDBDelete(pDb, oldName) != 0 && VLIBErrGet() != ERR_NOT_FOUND) return -1;
    } else {
        // The check gives 1 when the share is present, and 0 with ERR_SHARE_NOT_FOUND when it is
        // absent. A 0 with any other error counts as a failure.
        const int exists = VEXAShareDBCheckExists(pDb, key, cbKey);
        if (exists < 0 || (exists == 0 && VLIBErrGet() != ERR_SHARE_NOT_FOUND)) return -1;
        if (exists == 1) return ACC_FAIL(ERR_SHARE_EXISTS);
    }
    int cbStored = 0;
    vexa::UniqueMalloc<void> stored(VEXAShareDBPack(copy.get(), &cbStored));
    if (!stored) return -1;
    return VEXABDbSet(pDb, key, cbKey, stored.get(), cbStored);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
