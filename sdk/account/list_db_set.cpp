// Keeping a whole string list as one of the store's own records, under
// "#" and the section name with its ASCII letters upper-cased.
#define VEXA_MODULE "list_db_set"
#include "account_internal.h"

#include <climits>

// Stores psl, packed by VEXAListDBPack into psl->cbAlloc bytes, under the key "#" plus the section
// name. Returns 0 or -1.
extern "C" int VEXAListDBSet(VEXABDb *pDb, const char *section, const SzList *psl) try {
    if (!pDb || !section || !psl) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const size_t length = std::strlen(section);
    // The key holds length + 1 characters and is passed with its terminator, so this keeps length
    // + 2 within int.
    if (length > INT_MAX - 2) return ACC_FAIL(ERR_BAD_PARAMETERS);
    std::string key(1, '#');
    for (size_t i = 0; i < length; ++i) {
        const char c = section[i];
        // Only a to z change, so "shares" becomes "#SHARES", stored as 8 bytes including the null.
        key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    // stored frees the packed buffer on every return, including the failure of VEXABDbSet.
    vexa::UniqueMalloc<void> stored(VEXAListDBPack(psl, psl->cbAlloc));
    if (!stored) {
        VLIBSyslog(LOG_ERR, "%s (%d): errno=%d, VEXAListDBPack() failed, section[%s]\n", VEXA_MODULE,
                   __LINE__, VLIBErrGet(), section);
        return -1;
    }
    if (VEXABDbSet(pDb, key.c_str(), static_cast<int>(key.size()) + 1, stored.get(), psl->cbAlloc) !=
        0) {
        VLIBSyslog(LOG_ERR, "%s (%d): errno=%d, VEXABDbSet() failed, section[%s]\n", VEXA_MODULE,
                   __LINE__, VLIBErrGet(), section);
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
