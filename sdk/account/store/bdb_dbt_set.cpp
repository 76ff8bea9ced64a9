// Filling a Berkeley DB key/data descriptor.
#define VEXA_MODULE "bdb_dbt_set"
#include "account/account_internal.h"

// Only the pointer is stored, not a copy of the data, so the data must outlive every use of the
// descriptor. A size of zero with a null pointer gives an empty descriptor.
extern "C" int VEXABDbDbtSet(DBT *pDbt, const void *data, int cb) try {
    if (!pDbt || cb < 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    pDbt->data = const_cast<void *>(data);
    pDbt->size = static_cast<size_t>(cb);
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
