// Converts UTF-8 text into the codepage of a numbered converter.
#define VEXA_MODULE "unicode_str_utf8to_cp"
#include "unicode_internal.h"

#include <unicode/ucnv.h>

extern "C" int VLIBUnicodeStrUTF8ToCP(int number, const char *src, char *dst, int cbDst) {
    if (!src || cbDst < 0 || (cbDst > 0 && !dst)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (number == 0) { // UTF-8 already
        const size_t length = std::strlen(src);
        if (length > INT32_MAX) {
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        vexa::CopyIfFits(src, static_cast<int32_t>(length), dst, cbDst);
        return static_cast<int>(length);
    }

    UConverter *converter = VLIBUnicodeOpenConvertor(number);
    if (!converter) return -1;
    vexa::UniqueUChars utf16;
    int32_t units = 0;
    if (int code = vexa::Utf8ToUtf16(src, &utf16, &units)) {
        VEXA_ERR(code);
        return -1;
    }

    const int32_t maxCharSize = ucnv_getMaxCharSize(converter);
    if (units > (INT32_MAX - 1) / maxCharSize) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int32_t capacity = maxCharSize * units + 1;
    vexa::UniqueChars output;
    int32_t length = 0;
    // A converter that writes more than its largest character per unit (the
    // byte order mark of UTF-16) reports the size it needs: convert again
    // into a buffer of that size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        output.reset(static_cast<char *>(std::malloc(capacity)));
        if (!output) {
            VEXA_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        UErrorCode status = U_ZERO_ERROR;
        length = ucnv_fromUChars(converter, output.get(), capacity, utf16.get(), -1, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length < INT32_MAX) {
            capacity = length + 1;
            continue;
        }
        if (U_FAILURE(status)) {
            VEXA_ERR(ERR_FAILED);
            return -1;
        }
        break;
    }
    vexa::CopyIfFits(output.get(), length, dst, cbDst);
    return length;
}
