// Thin wrappers around convert_string and convert_string_allocate for the
// common directions, case changes and normalisation of a slot's text.
#include "charset_internal.h"

#include <cstdlib>

namespace {

using namespace zonelist;

// To UCS-2, case-mapped, back into the slot. In place with nothing
// changed: the source length, without converting back.
ssize_t ChangeCase(charset_t ch, const char *src, size_t srclen, char *dest, size_t destlen, bool upper) {
    char *ucs2 = nullptr;
    // The UCS-2 copy is allocated so that strupper_w and strlower_w can find its zero terminator.
    const ssize_t length = convert_string_allocate(ch, CH_UCS2, src, srclen, &ucs2);
    if (length == -1) return -1;
    auto *units = reinterpret_cast<ucs2_t *>(ucs2);
    const bool changed = upper ? strupper_w(units) : strlower_w(units);
    // When the conversion is in place and nothing changed, dest already holds the text, so
    // converting back is skipped and srclen is returned.
    if (!changed && src == dest) {
        std::free(ucs2);
        return static_cast<ssize_t>(srclen);
    }
    // Converts back only the length bytes of case-mapped units. The result is the number of bytes
    // written to dest.
    const ssize_t result = convert_string(CH_UCS2, ch, ucs2, static_cast<size_t>(length), dest, destlen);
    std::free(ucs2);
    return result;
}

// A slot's zero-terminated text composed or decomposed into DEST.
ssize_t Normalise(charset_t ch, const char *src, char *dest, size_t destlen, bool compose) {
    // destlen must be at least 1, because one byte is kept for the terminator written at the end.
    if (!src || !dest || destlen == 0) {
        errno = EINVAL;
        return -1;
    }
    // Both buffers are kUcs2BufferSize bytes (4096 units) and aligned for unit access, so the text
    // must fit within that as UCS-2.
    alignas(ucs2_t) char ucs2[kUcs2BufferSize];
    alignas(ucs2_t) char normalised[kUcs2BufferSize];
    // strlen leaves out the terminator, so length is the byte count of the units alone.
    const ssize_t length = convert_raw(ch, CH_UCS2, src, std::strlen(src), ucs2, sizeof ucs2);
    if (length == -1) return -1;
    size_t size = sizeof normalised;
    auto *in = reinterpret_cast<const ucs2_t *>(ucs2);
    auto *out = reinterpret_cast<ucs2_t *>(normalised);
    // size goes in as the capacity of normalised; done is the number of bytes the normalisation
    // wrote.
    const ssize_t done = compose ? ucs2_precompose(in, static_cast<size_t>(length), out, &size)
                                 : ucs2_decompose(in, static_cast<size_t>(length), out, &size);
    if (done == -1) return -1;
    // Converts into destlen - 1 bytes so the terminator always fits. For example, destlen 10
    // allows at most 9 bytes, with the terminator at dest[9] or earlier.
    const ssize_t result = convert_raw(CH_UCS2, ch, normalised, static_cast<size_t>(done), dest, destlen - 1);
    if (result == -1) return -1;
    dest[result] = '\0';
    return result;
}

} // namespace

ssize_t charset_strupper(charset_t ch, const char *src, size_t srclen, char *dest, size_t destlen) {
    return ChangeCase(ch, src, srclen, dest, destlen, true);
}
ssize_t charset_strlower(charset_t ch, const char *src, size_t srclen, char *dest, size_t destlen) {
    return ChangeCase(ch, src, srclen, dest, destlen, false);
}
ssize_t unix_strupper(const char *src, size_t srclen, char *dest, size_t destlen) {
    return ChangeCase(CH_UNIX, src, srclen, dest, destlen, true);
}
ssize_t unix_strlower(const char *src, size_t srclen, char *dest, size_t destlen) {
    return ChangeCase(CH_UNIX, src, srclen, dest, destlen, false);
}
ssize_t utf8_strupper(const char *src, size_t srclen, char *dest, size_t destlen) {
    return ChangeCase(CH_UTF8, src, srclen, dest, destlen, true);
}
ssize_t utf8_strlower(const char *src, size_t srclen, char *dest, size_t destlen) {
    return ChangeCase(CH_UTF8, src, srclen, dest, destlen, false);
}

// strlen leaves out the terminator, so the conversion covers the characters only. A null argument
// returns -1 without converting.
ssize_t charset_to_ucs2_allocate(charset_t ch, ucs2_t **dest, const char *src) {
    if (!dest || !src) return -1;
    char *out = nullptr;
    const ssize_t n = convert_string_allocate(ch, CH_UCS2, src, std::strlen(src), &out);
    *dest = reinterpret_cast<ucs2_t *>(out);
    return n;
}
ssize_t charset_to_utf8_allocate(charset_t ch, char **dest, const char *src) {
    if (!dest || !src) return -1;
    return convert_string_allocate(ch, CH_UTF8, src, std::strlen(src), dest);
}
ssize_t ucs2_to_charset(charset_t ch, const ucs2_t *src, char *dest, size_t destlen) {
    if (!src) return -1;
    // strlen_w counts units, and sizeof turns that into bytes: 5 units give a source length of 10.
    return convert_string(CH_UCS2, ch, src, strlen_w(src) * sizeof(ucs2_t), dest, destlen);
}
ssize_t ucs2_to_charset_allocate(charset_t ch, char **dest, const ucs2_t *src) {
    if (!dest || !src) return -1;
    return convert_string_allocate(CH_UCS2, ch, src, strlen_w(src) * sizeof(ucs2_t), dest);
}
ssize_t utf8_to_charset_allocate(charset_t ch, char **dest, const char *src) {
    if (!dest || !src) return -1;
    return convert_string_allocate(CH_UTF8, ch, src, std::strlen(src), dest);
}
ssize_t charset_precompose(charset_t ch, const char *src, char *dest, size_t destlen) {
    return Normalise(ch, src, dest, destlen, true);
}
ssize_t charset_decompose(charset_t ch, const char *src, char *dest, size_t destlen) {
    return Normalise(ch, src, dest, destlen, false);
}
ssize_t utf8_precompose(const char *src, char *dest, size_t destlen) { return Normalise(CH_UTF8, src, dest, destlen, true); }
ssize_t utf8_decompose(const char *src, char *dest, size_t destlen) { return Normalise(CH_UTF8, src, dest, destlen, false); }
