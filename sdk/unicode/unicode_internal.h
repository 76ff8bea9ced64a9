// Working buffers shared by the Unicode helper modules; not installed.
// The helpers here return an error code instead of recording it, so that the
// calling module records the failure under its own name.
#ifndef VEXA_UNICODE_INTERNAL_H
#define VEXA_UNICODE_INTERNAL_H

#include "vexa_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unicode/ustring.h>

namespace vexa {

using UniqueUChars = UniqueMalloc<UChar>;
using UniqueChars = UniqueMalloc<char>;

// Converts the zero-terminated UTF-8 text src into a new UTF-16 buffer of
// 2n + 1 units (n = its length in bytes). Returns 0 and sets *out and
// *length, or ERR_OUT_OF_MEMORY / ERR_FAILED (malformed UTF-8).
inline int Utf8ToUtf16(const char *src, UniqueUChars *out, int32_t *length) {
    const size_t n = std::strlen(src);
    if (n > (INT32_MAX - 1) / 2) return ERR_OUT_OF_MEMORY;
    const int32_t capacity = static_cast<int32_t>(2 * n + 1);
    UniqueUChars buffer(static_cast<UChar *>(std::malloc(sizeof(UChar) * capacity)));
    if (!buffer) return ERR_OUT_OF_MEMORY;
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strFromUTF8(buffer.get(), capacity, &written, src, -1, &status);
    if (U_FAILURE(status)) return ERR_FAILED;
    *length = written;
    *out = std::move(buffer);
    return 0;
}

// Converts the zero-terminated UTF-16 text src of length units into a new
// UTF-8 buffer of 6k + 1 bytes. Returns 0 and sets *out and *length, or
// ERR_OUT_OF_MEMORY / ERR_FAILED (unpaired surrogate).
inline int Utf16ToUtf8(const UChar *src, int32_t units, UniqueChars *out, int32_t *length) {
    if (units < 0 || units > (INT32_MAX - 1) / 6) return ERR_OUT_OF_MEMORY;
    const int32_t capacity = 6 * units + 1;
    UniqueChars buffer(static_cast<char *>(std::malloc(capacity)));
    if (!buffer) return ERR_OUT_OF_MEMORY;
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8(buffer.get(), capacity, &written, src, -1, &status);
    if (U_FAILURE(status)) return ERR_FAILED;
    *length = written;
    *out = std::move(buffer);
    return 0;
}

// The library's copy rule for a result of length bytes: with a destination
// size above zero, the result is copied (with its terminator) when it fits,
// otherwise the destination receives an empty string.
inline void CopyIfFits(const char *result, int32_t length, char *dst, int cbDst) {
    if (cbDst <= 0) return;
    if (length < cbDst) {
        std::memcpy(dst, result, static_cast<size_t>(length));
        dst[length] = '\0';
    } else {
        dst[0] = '\0';
    }
}

} // namespace vexa

#endif
