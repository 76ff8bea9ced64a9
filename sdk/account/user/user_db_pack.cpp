// The passwd line of a user record: "%s:x:%d:%d:%s:%s:%s" with the
// description colon-escaped.
#define VEXA_MODULE "user_db_pack"
#include "account/account_internal.h"

#include <climits>

extern "C" int VEXAUserDBPack(const VEXAUSER *pUser, char **ppLine, int *pcbLine) try {
    // Only the name is required and must be non-empty. The other texts, when null, become empty.
    if (!pUser || !pUser->szName || !*pUser->szName || !ppLine || !pcbLine) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    const char *desc = pUser->szDesc ? pUser->szDesc : "";
    // The buffer gives twice the description's length plus a terminator for the escaped text.
    std::string escaped(std::strlen(desc) * 2 + 1, '\0');
    if (VLIBStrEncodeColon(desc, escaped.data(), static_cast<int>(escaped.size())) < 0) return -1;
    escaped.resize(std::strlen(escaped.c_str()));
    const std::string line = std::string(pUser->szName) + ":x:" + std::to_string(pUser->uid) + ":" +
                             std::to_string(pUser->gid) + ":" + escaped + ":" +
                             (pUser->szHome ? pUser->szHome : "") + ":" +
                             (pUser->szShell ? pUser->szShell : "");
    // The length plus terminator must fit an int.
    if (line.size() >= INT_MAX) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const int cb = static_cast<int>(line.size()) + 1;
    // The caller's buffer is reused and grown as needed, with *pcbLine as its size. For
    // "bob:x:1001:100::/home/bob:/bin/sh" the 33 characters need cb 34.
    void *buffer = *ppLine;
    if (VEXACheckAndRealloc(&buffer, pcbLine, cb) != 0) {
        *ppLine = nullptr;
        return -1;
    }
    *ppLine = static_cast<char *>(buffer);
    std::memcpy(*ppLine, line.c_str(), static_cast<size_t>(cb));
    *pcbLine = cb;
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
