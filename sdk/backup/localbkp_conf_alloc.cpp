// A local backup set's record from the keys of its section.
#define VEXA_MODULE "localbkp_conf_alloc"
#include "backup_internal.h"

#include <new>

using namespace vexa::backup;

namespace {

// LOCALBKP_DEST_* of a stored destination type; -1 for any other text.
int32_t DestType(const char *text) {
    // A linear search of the stored texts: the index found is the LOCALBKP_DEST_* value, so "usb"
    // gives 1 and "USB" gives -1.
    for (int i = 0; i < kDestTypeCount; ++i) {
        if (std::strcmp(text, kDestTypeNames[i]) == 0) return i;
    }
    return -1;
}

} // namespace

extern "C" VEXALOCALBKP *VEXALocalBkpConfAlloc(const char *name, const SzHash *psh) try {
    if (!name || !*name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    using R = VEXALOCALBKP;
    // Every text field gets a copy placed behind the record in the same block. An absent key comes
    // back from MapText as "", so no text field is ever null.
    R *set = AllocRecord<R>({
        {&R::szName, name},
        {&R::szDestId, MapText(psh, "dest_id")},
        {&R::szDestShare, MapText(psh, "dest_share")},
        {&R::szShares, MapText(psh, "bkp_shares")},
        {&R::szApps, MapText(psh, "bkp_apps")},
        {&R::szLastBkpTime, MapText(psh, "last_bkp_time")},
        {&R::szLastBkpResult, MapText(psh, "last_bkp_result")},
    });
    if (!set) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // A dest_type the table does not hold, or none at all, becomes -1. An absent incrbkp becomes
    // 0.
    set->destType = DestType(MapText(psh, "dest_type"));
    set->incrBkp = MapNumber(psh, "incrbkp", 0);
    return set;
} catch (const std::bad_alloc &) {
    // No exception leaves this C entry point: each one becomes a null result with its error
    // recorded.
    VEXA_ERR(ERR_OUT_OF_MEMORY);
    return nullptr;
} catch (...) {
    VEXA_ERR(ERR_FAILED);
    return nullptr;
}
