// The list of local accounts (uid, gid, name) that the listing rules
// show, in the order of the name database.
#define VEXA_MODULE "user_local_user_info_enum"
#include "account/account_internal.h"

using namespace vexa::account;

// Frees each node's name and the node itself, then sets the head to null. A null ppHead does
// nothing.
extern "C" void VEXALocalUserInfoFree(VEXALOCALUSERINFO **ppHead) {
    if (!ppHead) return;
    VEXALOCALUSERINFO *entry = *ppHead;
    while (entry) {
        VEXALOCALUSERINFO *next = entry->pNext;
        std::free(entry->szName);
        std::free(entry);
        entry = next;
    }
    *ppHead = nullptr;
}

// Returns the number of entries listed, or -1 with *ppHead left null.
extern "C" int VEXALocalUserInfoEnum(VEXALOCALUSERINFO **ppHead) try {
    if (!ppHead) return ACC_FAIL(ERR_BAD_PARAMETERS);
    *ppHead = nullptr;
    if (VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    VEXAUSERDB *set = VEXAUserDBOpen();
    if (!set) {
        VEXA_ERR(OpenFailedCode());
        VLIBFileUnlock(LOCK_PASSWD);
        return -1;
    }
    // tail points at the link still to be filled, so entries are appended in database order
    // without walking the list.
    VEXALOCALUSERINFO **tail = ppHead;
    int count = 0, result = 0;
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    VEXABDbCursorSetType(set->pPWDName, BDB_CURSOR_FIRST);
    for (;;) {
        if (VEXABDbCursorGet(set->pPWDName, 1, &key, &cbKey, &value, &cbValue) != 0) {
            if (VLIBErrGet() != ERR_END_OF_RECORDS) result = ACC_FAIL(ERR_USER_ENUM_FAILED);
            break;
        }
        VEXABDbCursorSetType(set->pPWDName, BDB_CURSOR_NEXT);
        const std::string_view line(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue));
        const std::vector<std::string_view> fields = SplitFields(line);
        // Domain accounts, records with fewer than four fields and empty names are skipped.
        if (fields.size() < 4 || fields[0].empty() || IsDomainName(fields[0])) continue;
        const long long uid = LeadingNumber(fields[2]);
        const std::string name(fields[0]);
        if (!UserIsListed(name, uid)) continue;
        // calloc zeroes pNext, so the last entry linked ends the list.
        auto *entry = static_cast<VEXALOCALUSERINFO *>(std::calloc(1, sizeof(VEXALOCALUSERINFO)));
        char *copy = strdup(name.c_str());
        // On allocation failure, whichever of the two was allocated is freed. Entries already
        // linked are freed below with the list.
        if (!entry || !copy) {
            std::free(entry);
            std::free(copy);
            result = ACC_FAIL(ERR_OUT_OF_MEMORY);
            break;
        }
        entry->uid = static_cast<int32_t>(uid);
        entry->gid = static_cast<int32_t>(LeadingNumber(fields[3]));
        entry->szName = copy;
        *tail = entry;
        tail = &entry->pNext;
        ++count;
    }
    std::free(key);
    std::free(value);
    VEXAUserDBClose(set);
    // A failed unlock sets the result only if nothing failed before, so the first error is the one
    // kept.
    if (VLIBFileUnlock(LOCK_PASSWD) != 0 && result == 0) result = ACC_FAIL(ERR_UNLOCK_FAILED);
    if (result != 0) {
        // Any error frees the partial list, which leaves *ppHead null.
        VEXALocalUserInfoFree(ppHead);
        return -1;
    }
    return count;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
