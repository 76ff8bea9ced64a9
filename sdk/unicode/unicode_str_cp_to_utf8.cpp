// Converts zero-terminated text in the codepage of a numbered converter into
// UTF-8 (the reverse of VLIBUnicodeStrUTF8ToCP).
#define VEXA_MODULE "unicode_str_cp_to_utf8"
#include "unicode_internal.h"

#include <unicode/ucnv.h>

extern "C" int VLIBUnicodeStrCPToUTF8(int number, const char *src, char *dst, int cbDst) {
    if (!src || cbDst < 0 || (cbDst > 0 && !dst)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const size_t n = std::strlen(src);
    if (n > (INT32_MAX - 1) / 2) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (number == 0) { // UTF-8 already
        vexa::CopyIfFits(src, static_cast<int32_t>(n), dst, cbDst);
        return static_cast<int>(n);
    }

    UConverter *converter = VLIBUnicodeOpenConvertor(number);
    if (!converter) return -1;

    // Each byte gives at most one UTF-16 unit in the appliance's tables; a
    // converter that needs more reports the size, and the text is converted
    // again into a buffer of that size.
    int32_t capacity = static_cast<int32_t>(2 * n + 1);
    vexa::UniqueUChars utf16;
    int32_t units = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        utf16.reset(static_cast<UChar *>(std::malloc(sizeof(UChar) * capacity)));
        if (!utf16) {
            VEXA_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        UErrorCode status = U_ZERO_ERROR;
        units = ucnv_toUChars(converter, utf16.get(), capacity, src, static_cast<int32_t>(n), &status);
        const bool tooSmall = status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
        if (tooSmall && attempt == 0 && units < INT32_MAX) {
            capacity = units + 1;
            continue;
        }
        if (U_FAILURE(status) || tooSmall) {
            VEXA_ERR(ERR_FAILED);
            return -1;
        }
        break;
    }

    vexa::UniqueChars utf8;
    int32_t length = 0;
    if (int code = vexa::Utf16ToUtf8(utf16.get(), units, &utf8, &length)) {
        VEXA_ERR(code);
        return -1;
    }
    vexa::CopyIfFits(utf8.get(), length, dst, cbDst);
    return length;
}
