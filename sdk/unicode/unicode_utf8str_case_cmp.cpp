// Case-insensitive comparison of UTF-8 strings: both are upper-cased and then
// compared with the library's collator.
#define VEXA_MODULE "unicode_utf8str_case_cmp"
#include "unicode_internal.h"

#include <cstdlib>
#include <unicode/ucol.h>

namespace {

// Upper-cased UTF-16 form of one argument; records the failure and returns
// false when it cannot be made.
bool UpperUtf16(const char *text, vexa::UniqueUChars *out) {
    vexa::UniqueUChars utf16;
    int32_t units = 0;
    if (int code = vexa::Utf8ToUtf16(text, &utf16, &units)) {
        VEXA_ERR(code);
        return false;
    }
    int capacity = 2 * units + 1;
    vexa::UniqueUChars upper(static_cast<UChar *>(std::malloc(sizeof(UChar) * capacity)));
    if (!upper) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    UChar *buffer = upper.release();
    int result = VLIBUnicodeUTF16StrUpper(utf16.get(), &buffer, &capacity);
    upper.reset(buffer); // the buffer may have been grown
    if (result < 0) return false;
    *out = std::move(upper);
    return true;
}

} // namespace

extern "C" int VLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b) {
    if (!a || !b) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -2;
    }
    UCollator *collator = VLIBUnicodeOpenCollator();
    if (!collator) return -2;

    vexa::UniqueUChars upperA;
    vexa::UniqueUChars upperB;
    if (!UpperUtf16(a, &upperA) || !UpperUtf16(b, &upperB)) return -2;

    switch (ucol_strcoll(collator, upperA.get(), -1, upperB.get(), -1)) {
    case UCOL_LESS:
        return -1;
    case UCOL_EQUAL:
        return 0;
    default:
        return 1;
    }
}
