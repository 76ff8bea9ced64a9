// Upper-cases a zero-terminated UTF-16 string under the library locale into
// the caller's heap buffer, growing that buffer when the result needs more.
#define VEXA_MODULE "unicode_utf16str_upper"
#include "vexa_internal.h"

#include <cstdlib>
#include <unicode/ustring.h>

namespace {

// ICU reports a result that fills the buffer exactly as a warning and leaves
// it unterminated; every caller reads the result as a terminated string, so
// that case needs one more unit just like an overflow.
bool NeedsLargerBuffer(UErrorCode status) {
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
}

} // namespace

extern "C" int VLIBUnicodeUTF16StrUpper(const UChar *src, UChar **ppBuffer, int *pcchCapacity) {
    if (!src || !ppBuffer || !*ppBuffer || !pcchCapacity || *pcchCapacity <= 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char locale[VLIB_LOCALE_SIZE];
    if (VLIBUnicodeGetLocale(0, locale) < 0) return -1;

    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*ppBuffer, *pcchCapacity, src, -1, locale, &status);
    if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING) return length;
    if (!NeedsLargerBuffer(status) || length < *pcchCapacity || length == INT32_MAX) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }

    const int capacity = length + 1;
    auto *grown = static_cast<UChar *>(std::realloc(*ppBuffer, sizeof(UChar) * capacity));
    if (!grown) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppBuffer = grown;
    *pcchCapacity = capacity;

    status = U_ZERO_ERROR;
    length = u_strToUpper(*ppBuffer, *pcchCapacity, src, -1, locale, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    return length;
}
