// Finding an item equal to a text ignoring case (UTF-8).
#define VEXA_MODULE "list_case_find"
#include "list_internal.h"
#include "vexa_internal.h"

extern "C" int VLIBSzListCaseFind(const SzList *psl, const char *text) {
    using namespace vexa::list;
    // A list ordered byte-wise cannot be searched ignoring case.
    if (!psl || !text || psl->nSortType == SZLIST_SORT_BYTES) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (psl->nSortType == SZLIST_SORT_NOCASE) {
        const SearchResult result = Search(psl, psl->nItem, SZLIST_SORT_NOCASE, text);
        return result.found ? result.index : -1;
    }
    for (int i = 0; i < psl->nItem; ++i) {
        if (!IsGap(psl, i) && VLIBUnicodeUTF8StrCaseCmp(text, Text(psl, i)) == 0) return i;
    }
    return -1;
}
