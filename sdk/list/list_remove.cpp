// Removing items from a string list. Only the item's slot is given back; its
// text stays in the block (readable until the list next changes). The slot
// given back is cleared: an offset left in it would keep the host's byte
// order in the stored form (VEXAListDBPack converts the live slots only).
#define VEXA_MODULE "list_remove"
#include "list_internal.h"
#include "vexa_internal.h"

#include <cstring>

extern "C" {

const char *SzVLIBSzListRemove(SzList *psl, int index) {
    if (!psl || psl->nItem <= 0 || index < 0 || index >= psl->nItem) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    const char *text = vexa::list::Text(psl, index);
    std::memmove(&psl->pszItem[index], &psl->pszItem[index + 1],
                 sizeof(uint32_t) * static_cast<size_t>(psl->nItem - index - 1));
    --psl->nItem;
    psl->pszItem[psl->nItem] = 0;
    psl->cbFree += 4;
    return text;
}

const char *SzVLIBSzListPopFront(SzList *psl) { return SzVLIBSzListRemove(psl, 0); }

const char *SzVLIBSzListPop(SzList *psl) {
    return SzVLIBSzListRemove(psl, psl ? psl->nItem - 1 : -1);
}

} // extern "C"
