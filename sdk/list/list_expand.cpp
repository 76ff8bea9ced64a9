// Doubling a string list's block. Only the texts of live items are copied,
// so expansion also reclaims the bytes of removed and replaced texts.
#define VEXA_MODULE "list_expand"
#include "list_internal.h"
#include "vexa_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" SzList *PslVLIBSzListExpand(SzList *psl) {
    using namespace vexa::list;
    if (!psl) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // The size is a 32-bit field: a block of 1 GiB or more cannot double.
    if (psl->cbAlloc > INT32_MAX / 2) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const int32_t cbAlloc = psl->cbAlloc * 2;
    auto *grown = static_cast<SzList *>(std::calloc(1, static_cast<size_t>(cbAlloc)));
    if (!grown) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    InitEmpty(grown, cbAlloc, psl->nSortType);

    char *base = Base(grown);
    uint32_t low = grown->pszLow;
    for (int i = 0; i < psl->nItem; ++i) {
        if (IsGap(psl, i)) {
            grown->pszItem[i] = grown->pszEmpty;
            continue;
        }
        const char *text = Text(psl, i);
        const size_t cb = std::strlen(text) + 1;
        low -= static_cast<uint32_t>(cb);
        std::memcpy(base + low, text, cb);
        grown->pszItem[i] = low;
    }
    grown->nItem = psl->nItem;
    grown->pszLow = low;
    grown->cbFree = static_cast<int32_t>(low) - SZLIST_HEADER_SIZE - 4 * grown->nItem;
    std::free(psl);
    return grown;
}
