// A free user identifier: the one after "#CURRENT_UID", probing upwards
// through 1024 to 3072 with wrap-around.
#define VEXA_MODULE "user_get_free_uid"
#include "account/account_internal.h"

using namespace vexa::account;

namespace vexa::account {

// Shared with the group identifiers (group_get_free_gid).
int FreeId(VEXABDb *index, const char *currentKey, long long low, long long high, int noFreeCode) {
    int32_t current = 0;
    long long candidate = 0;
    // The first candidate is the stored current id plus one. If that entry is missing or
    // malformed, the candidate is the last key of the index plus one.
    if (GetInt32(index, currentKey, BDB_KEY_CURRENT_ID_LEN, &current) == 0) {
        candidate = static_cast<long long>(current) + 1;
    } else if (VLIBErrGet() == ERR_NOT_FOUND || VLIBErrGet() == ERR_BAD_FORMAT) {
        VEXABDbCursorSetType(index, BDB_CURSOR_LAST);
        void *key = nullptr, *value = nullptr;
        int cbKey = 0, cbValue = 0;
        const int result = VEXABDbCursorGet(index, 1, &key, &cbKey, &value, &cbValue);
        if (result == 0) candidate = LeadingNumber(std::string_view(static_cast<char *>(key),
                                                                    strnlen(static_cast<char *>(key), cbKey))) + 1;
        std::free(key);
        std::free(value);
        VEXABDbCursorSetType(index, BDB_CURSOR_NEXT);
        // An empty index (end of records) leaves the candidate at 0, which the range check below
        // turns into low.
        if (result != 0 && VLIBErrGet() != ERR_END_OF_RECORDS) return ACC_FAIL(ERR_RECORD_READ_FAILED);
    } else {
        return ACC_FAIL(ERR_RECORD_READ_FAILED);
    }
    // Candidates outside low+1..high restart at low. With low 1024 and high 3072, a current id of
    // 3072 gives 3073, which restarts at 1024.
    if (candidate < low + 1 || candidate > high) candidate = low;
    const long long first = candidate;
    // Probes each id at most once, wrapping from high back to low, until an id absent from the
    // index is found or the walk returns to its first candidate.
    do {
        const std::string key = IdKey(candidate);
        const int exists = KeyExists(index, key.c_str(), static_cast<int>(key.size()) + 1);
        if (exists < 0) return -1;
        if (exists == 0) return static_cast<int>(candidate);
        candidate = candidate >= high ? low : candidate + 1;
    } while (candidate != first);
    // Every id in the range is taken, so the call fails with the caller's code.
    return ACC_FAIL(noFreeCode);
}

} // namespace vexa::account

extern "C" int VEXAUserGetFreeUid(VEXAUSERDB *pUserDb) try {
    if (!pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // Uses the uid index with the user bounds and error code.
    return FreeId(pUserDb->pPWDUID, BDB_KEY_CURRENT_UID, USER_UID_MIN, USER_UID_MAX, ERR_NO_FREE_ID);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
