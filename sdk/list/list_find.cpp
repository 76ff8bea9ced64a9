// Finding an item equal to a text, byte for byte.
#define VEXA_MODULE "list_find"
#include "list_internal.h"
#include "vexa_internal.h"

#include <cstring>

extern "C" int VLIBSzListFind(const SzList *psl, const char *text) {
    using namespace vexa::list;
    // A list ordered ignoring case cannot be searched byte-wise.
    if (!psl || !text || psl->nSortType == SZLIST_SORT_NOCASE) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (psl->nSortType == SZLIST_SORT_BYTES) {
        const SearchResult result = Search(psl, psl->nItem, SZLIST_SORT_BYTES, text);
        return result.found ? result.index : -1;
    }
    for (int i = 0; i < psl->nItem; ++i) {
        if (!IsGap(psl, i) && std::strcmp(Text(psl, i), text) == 0) return i;
    }
    return -1;
}
