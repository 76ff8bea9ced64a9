// The stored form of a string list: the block as it is, with every header
// field and item slot in big-endian byte order, so that a list stored on the
// board and one stored on a host are the same bytes.
#define VEXA_MODULE "list_db_pack"
#include "list_internal.h"
#include "vexa_internal.h"

#include <cstdlib>
#include <cstring>
#include <endian.h>

extern "C" void *VEXAListDBPack(const SzList *psl, int cbAlloc) {
    // The size must be the list's own: anything else would copy too little
    // or read past the block.
    if (!psl || cbAlloc <= 0 || cbAlloc != psl->cbAlloc) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    auto *stored = static_cast<SzList *>(std::malloc(static_cast<size_t>(cbAlloc)));
    if (!stored) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(stored, psl, static_cast<size_t>(cbAlloc));
    stored->cbAlloc = static_cast<int32_t>(htobe32(static_cast<uint32_t>(psl->cbAlloc)));
    stored->nItem = static_cast<int32_t>(htobe32(static_cast<uint32_t>(psl->nItem)));
    stored->cbFree = static_cast<int32_t>(htobe32(static_cast<uint32_t>(psl->cbFree)));
    stored->nSortType = static_cast<int32_t>(htobe32(static_cast<uint32_t>(psl->nSortType)));
    stored->pszLow = htobe32(psl->pszLow);
    stored->pszEmpty = htobe32(psl->pszEmpty);
    for (int i = 0; i < psl->nItem; ++i) stored->pszItem[i] = htobe32(psl->pszItem[i]);
    return stored;
}
