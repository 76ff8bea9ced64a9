// Walking every share and appending the names that a match function
// takes, between optional start and finish functions.
#define VEXA_MODULE "share_db_enum_internal"
#include "account/account_internal.h"

#include <cerrno>

// Returns how many names were appended to *ppsl, or -1. Start and finish callbacks must be given
// together, kinds must lie in 1..7, and arg goes unchanged to every callback.
extern "C" int VEXAShareDBEnumInternal(VEXABDb *pDb, SzList **ppsl, const VEXASHAREENUMOPS *ops,
                                       void *arg, int kinds) try {
    // Comparing the negations rejects a start without a finish, or a finish without a start, so
    // every start that runs is paired with a finish.
    if (!pDb || !ppsl || !*ppsl || !ops || !ops->pfnMatch || !ops->pfnStart != !ops->pfnFinish ||
        kinds < 1 || kinds > 7) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    // A start that fails still gets its finish call, and no record is read.
    if (ops->pfnStart && ops->pfnStart(arg) != 0) {
        ops->pfnFinish(arg);
        return -1;
    }
    int count = 0, result = 0;
    VEXASHARE *share = nullptr;
    // The walk begins at the first record and then moves forwards one record per step.
    VEXABDbCursorSetType(pDb, BDB_CURSOR_FIRST);
    for (;;) {
        // Ending at ERR_END_OF_RECORDS is the normal way out. Any other error makes the result -1,
        // but names already pushed stay in the list.
        if (VEXAShareDBCursorGet(pDb, &share) != 0) {
            if (VLIBErrGet() != ERR_END_OF_RECORDS) result = -1;
            break;
        }
        // The cursor is set to move forwards before the match test, so a record that is skipped is
        // not read again.
        VEXABDbCursorSetType(pDb, BDB_CURSOR_NEXT);
        if (ops->pfnMatch(share, arg) != 1) continue;
        if (VLIBSzListPush(ppsl, share->szName) < 0) {
            ACC_LOG(LOG_WARNING, "VLIBSzListPush error. errno=%d/%m", errno);
            result = -1;
            break;
        }
        ++count;
    }
    // The one share block is passed back in on each step and is freed once here.
    std::free(share);
    if (ops->pfnFinish) ops->pfnFinish(arg);
    // For example, three matches and then the end of the records gives 3, while a failed push
    // after two matches gives -1.
    return result < 0 ? -1 : count;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
