// One cursor step over a database of the keyed record store, optionally
// hiding the store's own records (keys beginning with "#").
#define VEXA_MODULE "bdb_cursor_get"
#include "account/account_internal.h"

#include <cerrno>

namespace {

// Any other type maps to R_NEXT, but the caller's check already limits the type to SET through
// PREV.
unsigned SeqFlag(int type) {
    switch (type) {
    case BDB_CURSOR_SET: return R_CURSOR;
    case BDB_CURSOR_FIRST: return R_FIRST;
    case BDB_CURSOR_LAST: return R_LAST;
    case BDB_CURSOR_PREV: return R_PREV;
    default: return R_NEXT;
    }
}

} // namespace

// Returns 0 with the key and value copied into the caller's growable buffers. Past the last record
// it returns -1 with ERR_END_OF_RECORDS. For a SET step, *ppKey and *pcbKey carry the key to look
// for and are then overwritten with the key found.
extern "C" int VEXABDbCursorGet(VEXABDb *pDb, int fSkip, void **ppKey, int *pcbKey, void **ppValue,
                                int *pcbValue) try {
    if (!pDb || !pDb->db || !ppKey || !pcbKey || !ppValue || !pcbValue ||
        pDb->cursorType < BDB_CURSOR_SET || pDb->cursorType > BDB_CURSOR_PREV ||
        (pDb->cursorType == BDB_CURSOR_SET && (!*ppKey || *pcbKey <= 0))) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    // The loop repeats only to skip hidden records, or when seq gives a result other than -1, 0 or
    // 1.
    for (;;) {
        DBT dbKey, dbValue;
        VEXABDbDbtSet(&dbKey, nullptr, 0);
        VEXABDbDbtSet(&dbValue, nullptr, 0);
        // Only a SET step passes a key in; every other move ignores the key.
        if (pDb->cursorType == BDB_CURSOR_SET) VEXABDbDbtSet(&dbKey, *ppKey, *pcbKey);
        const int result = pDb->db->seq(pDb->db, &dbKey, &dbValue, SeqFlag(pDb->cursorType));
        if (result == -1) {
            const int error = errno;
            ACC_LOG(LOG_ERR, "errno=%d/%m, db->seq failed.", error);
            if (error == EIO) return ACC_FAIL(ERR_IO);
            if (error == EINTR) return ACC_FAIL(ERR_INTERRUPTED);
            return ACC_FAIL(ERR_RECORD_READ_FAILED);
        }
        // seq gives 1 when there is no record in the chosen direction.
        if (result == 1) return ACC_FAIL(ERR_END_OF_RECORDS);
        if (result != 0) continue;
        if (VEXABDbDbtCopyout(&dbKey, ppKey, pcbKey) != 0) return -1;
        if (VEXABDbDbtCopyout(&dbValue, ppValue, pcbValue) != 0) return -1;
        if (fSkip == 1 && *pcbKey > 0 && static_cast<const char *>(*ppKey)[0] == '#') {
            // After a hidden record is skipped, FIRST becomes NEXT and LAST becomes PREV, so the
            // next seq moves on instead of returning the same record. For example, FIRST landing
            // on "#x" turns into NEXT and reads the following key. The handle keeps the changed
            // type after the call.
            if (pDb->cursorType == BDB_CURSOR_FIRST) pDb->cursorType = BDB_CURSOR_NEXT;
            if (pDb->cursorType == BDB_CURSOR_LAST) pDb->cursorType = BDB_CURSOR_PREV;
            // A positioned "set" walk goes on forwards past internal keys.
            if (pDb->cursorType == BDB_CURSOR_SET) pDb->cursorType = BDB_CURSOR_NEXT;
            continue;
        }
        return 0;
    }
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
