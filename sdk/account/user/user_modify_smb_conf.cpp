// Carrying user renames into the shares' user lists (deny, read-write,
// read-only) and from there into the Samba configuration.
#define VEXA_MODULE "user_modify_smb_conf"
#include "account/account_internal.h"

#include <set>

using namespace vexa::account;

// Returns 0 when every changed share was written and the dump succeeded; otherwise -1.
extern "C" int VEXAUserModifySmbConf(const SzHash *pshRename) try {
    if (!pshRename) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXABDb *shares = VEXAShareDBOpen();
    if (!shares) return ACC_FAIL(OpenFailedCode());
    // The walk reads every share before any is written back: a write moves
    // records under the cursor.
    std::vector<vexa::UniqueMalloc<VEXASHARE>> all;
    // A share name already seen is dropped, so only the first record read for each name is
    // processed.
    std::set<std::string> seen;
    int result = 0;
    VEXABDbCursorSetType(shares, BDB_CURSOR_FIRST);
    for (;;) {
        VEXASHARE *share = nullptr;
        if (VEXAShareDBCursorGet(shares, &share) != 0) {
            std::free(share);
            // End of records ends the walk normally. Any other error sets -1, so no share is
            // written.
            if (VLIBErrGet() != ERR_END_OF_RECORDS) result = -1;
            break;
        }
        VEXABDbCursorSetType(shares, BDB_CURSOR_NEXT);
        vexa::UniqueMalloc<VEXASHARE> owned(share);
        if (seen.insert(share->szName).second) all.push_back(std::move(owned));
    }
    for (size_t i = 0; i < all.size() && result == 0; ++i) {
        VEXASHARE *share = all[i].get();
        // Holds the lists in the order deny, read-write, read-only. renamed[j] keeps new text only
        // where VEXAUserModifyListConfig returned 1.
        char *lists[3] = {share->szDenyList, share->szRWList, share->szROList};
        char *renamed[3] = {};
        bool changed = false;
        for (int j = 0; j < 3 && result == 0; ++j) {
            int cb = 0;
            // A null list is passed as empty text.
            const int r = VEXAUserModifyListConfig(lists[j] ? lists[j] : "", &renamed[j], &cb, pshRename);
            if (r < 0) result = -1;
            // Any return other than 1 leaves no new text to use, so the slot is cleared and the
            // free below skips it.
            if (r != 1) renamed[j] = nullptr;
            changed = changed || r == 1;
        }
        if (result == 0 && changed) {
            // A copy of the share record, with only the changed lists pointing at the new text.
            VEXASHARE copy = *share;
            if (renamed[0]) copy.szDenyList = renamed[0];
            if (renamed[1]) copy.szRWList = renamed[1];
            if (renamed[2]) copy.szROList = renamed[2];
            if (VEXAShareDBSet(shares, share->szName, &copy) != 0) {
                ACC_LOG(LOG_ERR, "VEXAShareDBSet %s failed. vexaerr=0x%04X", share->szName, VLIBErrGet());
                result = -1;
            }
        }
        // Only the buffers from a return of 1 remain, and each is freed once the write has been
        // attempted.
        for (char *list : renamed) std::free(list);
    }
    // The dump runs whenever any share was read, even if none changed.
    if (result == 0 && !all.empty() && VEXAShareDBDump(shares) != 0) {
        ACC_LOG(LOG_ERR, "VEXAShareDBDump failed. vexaerr=0x%04X", VLIBErrGet());
        result = -1;
    }
    VEXAShareDBClose(shares);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
