// Choosing how the next cursor step of a handle moves.
#define VEXA_MODULE "bdb_cursor_set_type"
#include "account/account_internal.h"

extern "C" int VEXABDbCursorSetType(VEXABDb *pDb, int type) try {
    if (!pDb || type < BDB_CURSOR_SET || type > BDB_CURSOR_PREV) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    pDb->cursorType = type;
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
