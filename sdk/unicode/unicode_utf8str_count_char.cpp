// Number of Unicode code points in a UTF-8 string.
#define VEXA_MODULE "unicode_utf8str_count_char"
#include "unicode_internal.h"

extern "C" int VLIBUnicodeUTF8StrCountChar(const char *text) {
    if (!text) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    vexa::UniqueUChars utf16;
    int32_t units = 0;
    if (int code = vexa::Utf8ToUtf16(text, &utf16, &units)) {
        VEXA_ERR(code);
        return -1;
    }
    return u_countChar32(utf16.get(), -1);
}
