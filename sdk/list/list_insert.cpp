// Inserting texts into a string list: at an index for unsorted lists, at the
// sorted position for sorted ones.
#define VEXA_MODULE "list_insert"
#include "list_internal.h"
#include "vexa_internal.h"

#include <cstring>
#include <new>
#include <string>

extern "C" {

// Returns the index the text now has, or -1 with the error set. *ppsl may name a new block
// afterwards, because growth frees the old one. A sorted list ignores the given index and uses the
// sorted position.
int VLIBSzListInsert(SzList **ppsl, int index, const char *text) {
    using namespace vexa::list;
    if (!ppsl || !*ppsl || !text || index < 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        SzList *psl = *ppsl;
        if (psl->nSortType == SZLIST_SORT_BYTES || psl->nSortType == SZLIST_SORT_NOCASE)
            index = Search(psl, psl->nItem, psl->nSortType, text).index;

        const int64_t cbText = static_cast<int64_t>(std::strlen(text)) + 1;
        // Slots to add: one for an index inside the list, else one per gap plus the item. For
        // example, nItem 0 and index 3 gives 4 slots, so "x" needs 2 + 16 = 18 bytes.
        const int64_t slots = index < psl->nItem ? 1 : int64_t{index} - psl->nItem + 1;
        const int64_t needed = cbText + 4 * slots;
        // The sizes are computed in 64 bits, so an index near INT_MAX cannot overflow before this
        // check.
        if (needed > kMaxListSpace) {
            VEXA_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // A text taken from this very list would die with the old block.
        std::string own;
        // The copy is needed only when growth will replace the block. Without growth the text
        // stays where it is.
        if (PointsInto(psl, text) && psl->cbFree < needed) {
            own.assign(text, static_cast<size_t>(cbText - 1));
            text = own.c_str();
        }
        if (!GrowFor(ppsl, needed)) return -1;
        psl = *ppsl;

        psl->pszLow -= static_cast<uint32_t>(cbText);
        // memmove, because the source may still lie inside this same block.
        std::memmove(Base(psl) + psl->pszLow, text, static_cast<size_t>(cbText));
        if (index < psl->nItem) {
            std::memmove(&psl->pszItem[index + 1], &psl->pszItem[index],
                         sizeof(uint32_t) * static_cast<size_t>(psl->nItem - index));
            psl->pszItem[index] = psl->pszLow;
            ++psl->nItem;
        } else {
            // Every skipped index becomes a gap that shares the empty text and costs only its
            // slot.
            for (int i = psl->nItem; i < index; ++i) psl->pszItem[i] = psl->pszEmpty;
            psl->pszItem[index] = psl->pszLow;
            psl->nItem = index + 1;
        }
        psl->cbFree -= static_cast<int32_t>(needed);
        return index;
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int VLIBSzListPush(SzList **ppsl, const char *text) {
    if (!ppsl || !*ppsl) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Appends at nItem. For a sorted list that index is replaced by the sorted position anyway.
    return VLIBSzListInsert(ppsl, (*ppsl)->nItem, text);
}

int VLIBSzListPushFront(SzList **ppsl, const char *text) {
    return VLIBSzListInsert(ppsl, 0, text);
}

} // extern "C"
