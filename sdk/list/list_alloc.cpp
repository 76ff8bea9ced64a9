// Creating, emptying and freeing string lists.
#define VEXA_MODULE "list_alloc"
#include "list_internal.h"
#include "vexa_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {

SzList *PslVLIBSzListAlloc(int cbAlloc) {
    if (cbAlloc < SZLIST_MIN_ALLOC) cbAlloc = SZLIST_MIN_ALLOC;
    // Zeroed, so that the unused part of a stored list is always the same bytes.
    auto *psl = static_cast<SzList *>(std::calloc(1, static_cast<size_t>(cbAlloc)));
    if (!psl) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    vexa::list::InitEmpty(psl, cbAlloc, SZLIST_SORT_NONE);
    return psl;
}

void VLIBSzListFree(SzList *psl) { std::free(psl); }

int VLIBSzListReset(SzList *psl) {
    if (!psl) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The old items' slots hold no offset any more (their host byte order
    // would reach the stored form).
    const int32_t slots = std::min(psl->nItem, (psl->cbAlloc - SZLIST_HEADER_SIZE) / 4);
    if (slots > 0) std::memset(psl->pszItem, 0, sizeof(uint32_t) * static_cast<size_t>(slots));
    vexa::list::InitEmpty(psl, psl->cbAlloc, psl->nSortType);
    return 0;
}

} // extern "C"
