// Shared by the string list modules; not installed.
//
// A list is one block: the 24-byte header, one 4-byte slot per item, free
// space, and the item texts packed down from the block's last byte. The
// header's pszLow and pszEmpty and every slot are byte offsets from the start
// of the block.
#ifndef VEXA_LIST_INTERNAL_H
#define VEXA_LIST_INTERNAL_H

#include "vexa.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace vexa::list {

inline char *Base(SzList *psl) { return reinterpret_cast<char *>(psl); }
inline const char *Base(const SzList *psl) { return reinterpret_cast<const char *>(psl); }

inline const char *Text(const SzList *psl, int index) {
    return Base(psl) + psl->pszItem[index];
}

// A gap item shares the empty text at the block's last byte.
inline bool IsGap(const SzList *psl, int index) { return psl->pszItem[index] == psl->pszEmpty; }

// True when text lies inside the list's block (such a text moves or dies
// when the block is replaced).
inline bool PointsInto(const SzList *psl, const char *text) {
    const char *base = Base(psl);
    return text >= base && text < base + psl->cbAlloc;
}

// Sets up an empty list of cbAlloc bytes in a block of that size.
inline void InitEmpty(SzList *psl, int32_t cbAlloc, int32_t nSortType) {
    psl->cbAlloc = cbAlloc;
    psl->nItem = 0;
    psl->cbFree = cbAlloc - SZLIST_HEADER_SIZE;
    psl->nSortType = nSortType;
    psl->pszLow = static_cast<uint32_t>(cbAlloc);
    psl->pszEmpty = static_cast<uint32_t>(cbAlloc - 1);
    Base(psl)[cbAlloc - 1] = '\0';
}

// Compares text with an item the way a list of the given sort kind orders
// its items: byte-wise for SZLIST_SORT_BYTES, ignoring case (UTF-8) for
// SZLIST_SORT_NOCASE. -2 reports a failed comparison.
inline int Compare(int nSortType, const char *text, const char *item) {
    if (nSortType == SZLIST_SORT_NOCASE) return VLIBUnicodeUTF8StrCaseCmp(text, item);
    const int c = std::strcmp(text, item);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct SearchResult {
    int index; // an equal item's index, else where text belongs
    bool found;
};

// Binary search over the items [0, count) of a list kept sorted with the
// comparison of nSortType. An equal item ends the search at its index;
// otherwise the result is the final low bound, so that inserting there keeps
// the order (in front of any equal item). A failed comparison ends the
// search at the current low bound.
inline SearchResult Search(const SzList *psl, int count, int nSortType, const char *text) {
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int c = Compare(nSortType, text, Text(psl, middle));
        if (c == -2) return {low, false};
        if (c == 0) return {middle, true};
        if (c < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return {low, false};
}

// Expands the list behind *ppsl (doubling each time) until at least needed
// bytes are free, storing every new block through ppsl. On failure the error
// is recorded by the expansion and *ppsl names the last good block.
inline bool GrowFor(SzList **ppsl, int64_t needed) {
    while ((*ppsl)->cbFree < needed) {
        SzList *grown = PslVLIBSzListExpand(*ppsl);
        if (!grown) return false;
        *ppsl = grown;
    }
    return true;
}

// The most text and slot bytes a list can ever hold (cbAlloc is 32-bit).
inline constexpr int64_t kMaxListSpace = INT32_MAX - SZLIST_HEADER_SIZE;

} // namespace vexa::list

#endif
