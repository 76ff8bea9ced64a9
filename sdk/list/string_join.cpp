// Joining an array of strings with a separator into a growable buffer.
#define VEXA_MODULE "string_join"
#include "vexa_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

extern "C" int VLIBStrJoin(const char *const *array, int count, const char *separator,
                           char **ppOut, int *pcbOut) {
    if (!array || !separator || !ppOut || !pcbOut || count <= 0 || (*ppOut && *pcbOut <= 0)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        VLIBSyslog(LOG_ERR, "%s:%d Bad parameters!!", VEXA_MODULE, __LINE__);
        return -1;
    }
    const size_t cbSeparator = std::strlen(separator);
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (array[i]) total += std::strlen(array[i]) + cbSeparator;
    }
    if (total == 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        VLIBSyslog(LOG_ERR, "%s:%d The input array is empty!!", VEXA_MODULE, __LINE__);
        return -1;
    }
    // The last separator's place holds the terminator; without a separator
    // the terminator needs one more byte.
    if (cbSeparator == 0) ++total;
    if (total > INT_MAX) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        VLIBSyslog(LOG_ERR, "%s:%d Out of memory!!", VEXA_MODULE, __LINE__);
        return -1;
    }
    if (!*ppOut || static_cast<size_t>(*pcbOut) < total) {
        // On failure the caller keeps (and frees) the buffer it had.
        char *grown = static_cast<char *>(std::realloc(*ppOut, total));
        if (!grown) {
            VEXA_ERR(ERR_OUT_OF_MEMORY);
            VLIBSyslog(LOG_ERR, "%s:%d Out of memory!!", VEXA_MODULE, __LINE__);
            return -1;
        }
        *ppOut = grown;
        *pcbOut = static_cast<int>(total);
    }
    char *out = *ppOut;
    std::memset(out, 0, static_cast<size_t>(*pcbOut));
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        if (!array[i]) continue;
        const size_t cb = std::strlen(array[i]);
        std::memcpy(out + used, array[i], cb);
        used += cb;
        std::memcpy(out + used, separator, cbSeparator);
        used += cbSeparator;
    }
    out[used - cbSeparator] = '\0';
    return 0;
}
