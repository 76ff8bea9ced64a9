// Copying the bytes of a descriptor into a caller's growable buffer: the
// copy is exact, no terminator is added.
#define VEXA_MODULE "bdb_dbt_copyout"
#include "account/account_internal.h"

#include <climits>

extern "C" int VEXABDbDbtCopyout(const DBT *pDbt, void **ppBuf, int *pcb) try {
    if (!pDbt || !ppBuf || !pcb || pDbt->size > INT_MAX || (pDbt->size > 0 && !pDbt->data)) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    const int cb = static_cast<int>(pDbt->size);
    if (cb == 0 || (*ppBuf && *pcb <= 0)) {
        // An empty record leaves no buffer; a buffer of unknown size is
        // replaced.
        std::free(*ppBuf);
        *ppBuf = nullptr;
        *pcb = 0;
        if (cb == 0) return 0;
    }
    if (VEXACheckAndRealloc(ppBuf, pcb, cb) != 0) return -1;
    std::memcpy(*ppBuf, pDbt->data, static_cast<size_t>(cb));
    *pcb = cb;
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
