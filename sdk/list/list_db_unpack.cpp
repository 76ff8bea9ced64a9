// Turning a stored string list (big-endian fields, see list_db_pack) back
// into a list. Stored lists come from files, so every field is checked
// against the bytes really there before the list is handed out.
#define VEXA_MODULE "list_db_unpack"
#include "list_internal.h"
#include "vexa_internal.h"

#include <cstdlib>
#include <cstring>
#include <endian.h>

namespace {

int32_t Signed(int32_t stored) { return static_cast<int32_t>(be32toh(static_cast<uint32_t>(stored))); }

// Converts the header and slots of a copied stored list to host order and
// checks that they describe a list of exactly cb bytes.
bool ToHostAndCheck(SzList *psl, int cb) {
    psl->cbAlloc = Signed(psl->cbAlloc);
    psl->nItem = Signed(psl->nItem);
    psl->cbFree = Signed(psl->cbFree);
    psl->nSortType = Signed(psl->nSortType);
    psl->pszLow = be32toh(psl->pszLow);
    psl->pszEmpty = be32toh(psl->pszEmpty);

    const int64_t cbAlloc = psl->cbAlloc;
    if (cbAlloc != cb || cbAlloc < SZLIST_MIN_ALLOC) return false;
    if (psl->nSortType != SZLIST_SORT_NONE && psl->nSortType != SZLIST_SORT_BYTES &&
        psl->nSortType != SZLIST_SORT_NOCASE)
        return false;
    const int64_t slotsEnd = SZLIST_HEADER_SIZE + 4 * int64_t{psl->nItem};
    if (psl->nItem < 0 || slotsEnd > cbAlloc) return false;
    // The shared empty text is the block's last byte, and it is 0.
    const char *base = vexa::list::Base(psl);
    if (psl->pszEmpty != cbAlloc - 1 || base[cbAlloc - 1] != '\0') return false;
    // Texts fill [pszLow, cbAlloc); the free space lies between them and the slots.
    if (psl->pszLow < slotsEnd || psl->pszLow > cbAlloc) return false;
    if (psl->cbFree != int64_t{psl->pszLow} - slotsEnd) return false;

    for (int i = 0; i < psl->nItem; ++i) {
        const uint32_t offset = be32toh(psl->pszItem[i]);
        psl->pszItem[i] = offset;
        // A gap, or a text inside the text area; the zero last byte ends
        // every such text inside the block.
        if (offset != psl->pszEmpty && (offset < psl->pszLow || offset >= cbAlloc)) return false;
    }
    return true;
}

} // namespace

extern "C" SzList *VEXAListDBUnpack(const void *stored, int cb) {
    if (!stored || cb <= 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (cb < SZLIST_MIN_ALLOC) {
        VEXA_ERR(ERR_BAD_FORMAT);
        return nullptr;
    }
    vexa::UniqueMalloc<SzList> psl(static_cast<SzList *>(std::malloc(static_cast<size_t>(cb))));
    if (!psl) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(psl.get(), stored, static_cast<size_t>(cb));
    if (!ToHostAndCheck(psl.get(), cb)) {
        VEXA_ERR(ERR_BAD_FORMAT);
        return nullptr;
    }
    return psl.release();
}
