// Replacing the text of one item of a string list.
#define VEXA_MODULE "list_set"
#include "list_internal.h"
#include "vexa_internal.h"

#include <cstring>
#include <new>
#include <string>

namespace {

bool IsSorted(const SzList *psl) {
    return psl->nSortType == SZLIST_SORT_BYTES || psl->nSortType == SZLIST_SORT_NOCASE;
}

// Moves the slot at index to where its new text belongs among the other
// items, which are in order: the whole array is sorted again with a linear
// move instead of a full sort.
void Reposition(SzList *psl, int index) {
    using namespace vexa::list;
    const uint32_t slot = psl->pszItem[index];
    const int last = psl->nItem - 1;
    std::memmove(&psl->pszItem[index], &psl->pszItem[index + 1],
                 sizeof(uint32_t) * static_cast<size_t>(last - index));
    const int target = Search(psl, last, psl->nSortType, Base(psl) + slot).index;
    std::memmove(&psl->pszItem[target + 1], &psl->pszItem[target],
                 sizeof(uint32_t) * static_cast<size_t>(last - target));
    psl->pszItem[target] = slot;
}

} // namespace

extern "C" int VLIBSzListSet(SzList **ppsl, int index, const char *text) {
    using namespace vexa::list;
    if (!ppsl || !*ppsl || !text || index < 0 || index >= (*ppsl)->nItem) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        SzList *psl = *ppsl;
        const size_t cbText = std::strlen(text) + 1;
        const size_t cbOld = std::strlen(Text(psl, index)) + 1;
        if (cbText <= cbOld) {
            // The text may be (part of) an item of this list: copy as memmove.
            std::memmove(Base(psl) + psl->pszItem[index], text, cbText);
        } else {
            if (static_cast<int64_t>(cbText) > kMaxListSpace) {
                VEXA_ERR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            const int64_t needed = static_cast<int64_t>(cbText);
            // A text taken from this very list would die with the old block.
            std::string own;
            if (PointsInto(psl, text) && psl->cbFree < needed) {
                own.assign(text, cbText - 1);
                text = own.c_str();
            }
            if (!GrowFor(ppsl, needed)) return -1;
            psl = *ppsl;
            psl->pszLow -= static_cast<uint32_t>(cbText);
            std::memmove(Base(psl) + psl->pszLow, text, cbText);
            psl->pszItem[index] = psl->pszLow;
            psl->cbFree -= static_cast<int32_t>(cbText);
        }
        if (!IsSorted(psl)) return index;
        // Texts do not move when slots do: the stored copy stays readable.
        const char *stored = Text(psl, index);
        Reposition(psl, index);
        return Search(psl, psl->nItem, psl->nSortType, stored).index;
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
