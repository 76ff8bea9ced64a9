// Creating, updating or renaming a group: the group set, the flat files,
// and a rename carried into the share lists, under the password, group
// and Samba locks.
#define VEXA_MODULE "group_set"
#include "account/account_journal.h"

using namespace vexa::account;

namespace {

// Replaces the entry "@old" of a comma list by "@new"; 1 when changed.
int ReplaceGrpInString(const std::string &list, const std::string &oldName,
                       const std::string &newName, std::string *out) {
    // A comma is appended so that the last entry also ends in one. For example, "@staff" becomes
    // "@staff," and matches "@staff,", while "@staffer," does not.
    std::string text = list + ",";
    const std::string from = "@" + oldName + ",";
    size_t at = text.find(from);
    // Only a whole entry: at the start or after a comma.
    while (at != std::string::npos && at != 0 && text[at - 1] != ',') at = text.find(from, at + 1);
    // Only the first whole-entry match is replaced.
    if (at == std::string::npos) return 0;
    text.replace(at, from.size(), "@" + newName + ",");
    // Drops the comma added above, so "a,@old" with the new name "new" gives "a,@new".
    text.pop_back();
    *out = text;
    return 1;
}

} // namespace

namespace vexa::account {

// Reads every share first, then rewrites those whose deny, read-write or read-only list holds the
// entry "@oldName". The database is dumped only when every write succeeded and at least one share
// was read.
int ShareRenameGroup(const std::string &oldName, const std::string &newName) {
    VEXABDb *shares = VEXAShareDBOpen();
    if (!shares) return ACC_FAIL(ERR_OPEN_FAILED);
    std::vector<VEXASHARE *> all;
    VEXABDbCursorSetType(shares, BDB_CURSOR_FIRST);
    int result = 0;
    for (;;) {
        VEXASHARE *share = nullptr;
        // The cursor ends with ERR_END_OF_RECORDS. Any other error sets result to -1, which skips
        // the rewrite loop.
        if (VEXAShareDBCursorGet(shares, &share) != 0) {
            std::free(share);
            if (VLIBErrGet() != ERR_END_OF_RECORDS) result = -1;
            break;
        }
        // The cursor is switched to next only after a read, so the first read returns the first
        // record.
        VEXABDbCursorSetType(shares, BDB_CURSOR_NEXT);
        all.push_back(share);
    }
    for (VEXASHARE *share : all) {
        if (result != 0) break;
        std::string lists[3] = {share->szDenyList, share->szRWList, share->szROList};
        bool changed = false;
        for (std::string &list : lists) {
            std::string replaced;
            if (ReplaceGrpInString(list, oldName, newName, &replaced) == 1) {
                list = replaced;
                changed = true;
            }
        }
        if (!changed) continue;
        // copy points into the strings of lists, which stay alive until VEXAShareDBSet returns.
        // The shares in all are freed only after the dump.
        VEXASHARE copy = *share;
        copy.szDenyList = lists[0].data();
        copy.szRWList = lists[1].data();
        copy.szROList = lists[2].data();
        if (VEXAShareDBSet(shares, share->szName, &copy) != 0) {
            ACC_LOG(LOG_ERR, "VEXAShareDBSet failed. vexaerr=0x%04X", VLIBErrGet());
            result = -1;
        }
    }
    if (result == 0 && !all.empty() && VEXAShareDBDump(shares) != 0) result = -1;
    for (VEXASHARE *share : all) std::free(share);
    VEXAShareDBClose(shares);
    return result;
}

} // namespace vexa::account

// With oldName null a group is created. Otherwise the group stored under oldName is updated or
// renamed. Returns 0 or -1.
extern "C" int VEXAGroupSet(const char *oldName, const VEXAGROUP *pGroup) try {
    if (!pGroup || !pGroup->szName) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // Only root changes the caches (and the files they hold).
    if (!MayBuildCaches()) return ACC_FAIL(ERR_PERMISSION_DENIED);
    const int locks = LOCK_PASSWD | LOCK_GROUP | LOCK_SMB;
    // All three locks are held until the end, through the share rename.
    if (VLIBFileLock(locks | LOCK_EXCLUSIVE_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    // An account change cut before is completed first (account_journal.h).
    if (CompletePendingRenames() != 0) {
        ACC_LOG(LOG_ERR, "completing %s failed. vexaerr=0x%04X", kRenameRecord, VLIBErrGet());
    }
    // The share database is brought up to date while the old group still
    // exists: built afterwards, its lists would lose the renamed group.
    if (oldName) {
        if (VEXABDb *shares = VEXAShareDBOpen()) VEXAShareDBClose(shares);
    }
    VEXAGROUPDB *set = VEXAGroupDBOpen();
    int result = -1;
    std::string storedOld;
    bool renamed = false;
    // The do-while(false) lets each failure break out to the shared close and unlock.
    do {
        if (!set) {
            VEXA_ERR(OpenFailedCode());
            break;
        }
        int gid = pGroup->gid;
        bool allocated = false;
        // A gid of -1 asks for a free identifier, which is then recorded as the new "#CURRENT_GID"
        // once the group is written.
        if (gid == -1) {
            gid = VEXAGroupGetFreeGid(set);
            if (gid < 0) {
                VEXA_ERR(ERR_BAD_PARAMETERS);
                break;
            }
            allocated = true;
        }
        char key[kGroupKeySize + 1], oldKey[kGroupKeySize + 1];
        const int cbKey = UpperKey(pGroup->szName, key, sizeof(key));
        if (cbKey <= 1) {
            VEXA_ERR(ERR_BAD_PARAMETERS);
            break;
        }
        // sameName compares without regard to case. A case-only rename therefore needs the new key
        // to exist already, while any other name must not exist yet.
        const bool sameName = oldName && VLIBUnicodeUTF8StrCaseCmp(oldName, pGroup->szName) == 0;
        const int exists = KeyExists(set->pGRPName, key, cbKey);
        if (exists < 0) break;
        if (!sameName && exists == 1) {
            VEXA_ERR(ERR_GROUP_EXISTS);
            break;
        }
        if (sameName && exists == 0) {
            VEXA_ERR(ERR_GROUP_NOT_FOUND);
            break;
        }
        int cbOldKey = 0;
        if (oldName) {
            cbOldKey = UpperKey(oldName, oldKey, sizeof(oldKey));
            char stored[kGroupKeySize + 1];
            // stored receives the name as written in the set, and it becomes the old name for the
            // share rename.
            if (cbOldKey < 0 || VEXAGroupDBCheckExists(set, oldKey, cbOldKey, stored, sizeof(stored)) != 1) {
                VEXA_ERR(ERR_GROUP_NOT_FOUND);
                break;
            }
            storedOld = stored;
        }
        VEXAGROUP copy = *pGroup;
        copy.gid = gid;
        if (VEXAGroupDBSet(set, oldName ? oldKey : nullptr, cbOldKey, &copy) != 0) {
            ACC_LOG(LOG_ERR, "VEXAGroupDBSet failed. vexaerr=0x%04X", VLIBErrGet());
            break;
        }
        if (allocated) {
            // The counter record is deleted and then rewritten. A missing old counter is accepted.
            if (VEXABDbDelete(set->pGRPGID, BDB_KEY_CURRENT_GID, BDB_KEY_CURRENT_ID_LEN) != 0 &&
                VLIBErrGet() != ERR_NOT_FOUND) {
                VEXA_ERR(ERR_RECORD_DELETE_FAILED);
                break;
            }
            if (SetInt32(set->pGRPGID, BDB_KEY_CURRENT_GID, BDB_KEY_CURRENT_ID_LEN, gid) != 0) {
                VEXA_ERR(ERR_RECORD_WRITE_FAILED);
                break;
            }
        }
        if (VEXAGroupDBDump(set) != 0) {
            ACC_LOG(LOG_ERR, "VEXAGroupDBDump failed. vexaerr=0x%04X", VLIBErrGet());
            break;
        }
        // Shares are renamed only when the stored old name differs from the new one exactly, so
        // "Staff" to "staff" also counts as a rename.
        renamed = oldName && storedOld != pGroup->szName;
        result = 0;
    } while (false);
    if (set) VEXAGroupDBClose(set);
    // The share rename runs after the group set is closed, still under the locks, and its failure
    // turns a written group into a -1 result.
    if (result == 0 && renamed && ShareRenameGroup(storedOld, pGroup->szName) != 0) {
        ACC_LOG(LOG_ERR, "Rename group in smb.conf failed.");
        result = -1;
    }
    // An unlock failure overrides result, even after a successful change.
    if (VLIBFileUnlock(locks) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
