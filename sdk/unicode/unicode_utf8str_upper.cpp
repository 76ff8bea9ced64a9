// Upper-cases a UTF-8 string (ICU's full case mapping, library locale).
#define VEXA_MODULE "unicode_utf8str_upper"
#include "unicode_internal.h"

#include <cstdlib>
#include <new>

// Returns the byte length of the upper-cased UTF-8 text and copies it into dst only when that
// length is below cbDst; with cbDst 0 it only measures, since case mapping can change the length.
extern "C" int VLIBUnicodeUTF8StrUpper(const char *src, char *dst, int cbDst) {
    if (!src || cbDst < 0 || (cbDst > 0 && !dst)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Empty input returns 0 before any conversion or locale check, so it succeeds even when the
    // library locale is unsupported.
    if (*src == '\0') {
        if (cbDst > 0) dst[0] = '\0';
        return 0;
    }

    vexa::UniqueUChars utf16;
    int32_t units = 0;
    if (int code = vexa::Utf8ToUtf16(src, &utf16, &units)) {
        VEXA_ERR(code);
        return -1;
    }

    // units <= strlen(src), which already fitted 2n + 1 units.
    int capacity = 2 * units + 1;
    vexa::UniqueUChars upper(static_cast<UChar *>(std::malloc(sizeof(UChar) * capacity)));
    if (!upper) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Ownership passes to the raw pointer because VLIBUnicodeUTF16StrUpper may realloc it; reset
    // takes it back before the result is checked, so a grown buffer is freed on failure as well.
    UChar *buffer = upper.release();
    int upperUnits = VLIBUnicodeUTF16StrUpper(utf16.get(), &buffer, &capacity);
    upper.reset(buffer); // the buffer may have been grown
    if (upperUnits < 0) return -1;

    vexa::UniqueChars utf8;
    int32_t length = 0;
    if (int code = vexa::Utf16ToUtf8(upper.get(), upperUnits, &utf8, &length)) {
        VEXA_ERR(code);
        return -1;
    }
    vexa::CopyIfFits(utf8.get(), length, dst, cbDst);
    return length;
}
