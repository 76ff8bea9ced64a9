// Name conversion between two slots with flags: hexadecimal escapes
// (":2f") for what the target cannot hold, their decoding on the way in,
// skipping instead of failing, case changes and forced normalisation.
#include "charset_internal.h"

namespace zonelist {

namespace {

// Accepts hexadecimal digits in either case and returns -1 for any other character, so the caller
// can reject a malformed escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The ending of a flagged conversion that met an illegal sequence.
ssize_t Illegal(uint16_t *flags, size_t produced) {
    // With CONV_SKIP_BAD, the conversion stops at the bad sequence, and the bytes produced so far
    // count as a success. The rest of the input is dropped and CONV_WAS_SKIPPED is set.
    if (*flags & CONV_SKIP_BAD) {
        *flags |= CONV_WAS_SKIPPED;
        return static_cast<ssize_t>(produced);
    }
    errno = EILSEQ;
    return -1;
}

// Converts INLEFT bytes at *IN through CD into the output; false on
// failure with errno set (positions left where the conversion stopped).
bool Run(cs_iconv_t cd, char **in, size_t *inleft, char **out, size_t *outleft) {
    // Empty input succeeds without calling cs_iconv.
    if (*inleft == 0) return true;
    return cs_iconv(cd, in, inleft, out, outleft) != -1;
}

// Slot FROM into UCS-2, decoding escapes with CONV_UNESCAPE_HEX.
ssize_t FlaggedPull(charset_t from, charset_t esc, const char *src, size_t srclen, char *dest, size_t destlen,
                    uint16_t *flags) {
    // The loop alternates between two steps. It converts a plain run up to the next ':' through
    // cd, then decodes the escapes that follow and converts their bytes through the esc slot's
    // descriptor.
    cs_iconv_t cd = SlotDescriptor(from, CH_UCS2);
    if (!cd) {
        errno = EINVAL;
        return -1;
    }
    char *in = const_cast<char *>(src);
    size_t inleft = srclen;
    char *out = dest;
    size_t outleft = destlen;
    auto produced = [&] { return destlen - outleft; };
    while (inleft > 0) {
        size_t plain = inleft;
        if (*flags & CONV_UNESCAPE_HEX) {
            const void *colon = std::memchr(in, ':', inleft);
            // Without CONV_UNESCAPE_HEX, the whole input is one plain run.
            if (colon) plain = static_cast<size_t>(static_cast<const char *>(colon) - in);
        }
        size_t left = plain;
        // Run consumes all of left when it succeeds, which is why inleft can then be reduced by
        // the full plain count.
        if (!Run(cd, &in, &left, &out, &outleft)) {
            if (errno == EILSEQ) return Illegal(flags, produced());
            return -1;
        }
        inleft -= plain;
        if (inleft == 0) break;
        // A run of escapes: bytes of the escape slot's set.
        char bytes[kIconvBufferSize];
        size_t count = 0;
        // Collects consecutive escapes, up to sizeof bytes of them. A longer run carries on in the
        // next loop iteration, where the plain run is empty.
        while (inleft > 0 && *in == ':' && count < sizeof bytes) {
            // A ':' needs two hex digits after it. For example, ":2f" gives 2*16+15 = 47.
            if (inleft < 3 || HexValue(in[1]) < 0 || HexValue(in[2]) < 0) return Illegal(flags, produced());
            bytes[count++] = static_cast<char>(HexValue(in[1]) * 16 + HexValue(in[2]));
            in += 3;
            inleft -= 3;
        }
        // Requires room for at least one UCS-2 unit before the escaped bytes are converted.
        if (outleft < 2) {
            errno = E2BIG;
            return -1;
        }
        cs_iconv_t escape = SlotDescriptor(esc, CH_UCS2);
        if (!escape) {
            errno = EINVAL;
            return -1;
        }
        char *escaped = bytes;
        if (!Run(escape, &escaped, &count, &out, &outleft)) {
            if (errno == EILSEQ) return Illegal(flags, produced());
            return -1;
        }
    }
    return static_cast<ssize_t>(produced());
}

// UCS-2 into slot TO, escaping with CONV_ESCAPE_HEX and CONV_ESCAPE_DOT.
ssize_t FlaggedPush(charset_t to, charset_t esc, const char *src, size_t srclen, char *dest, size_t destlen,
                    uint16_t *flags) {
    // src is UCS-2 and is read two bytes at a time through LoadUnit. at is always a byte offset.
    cs_iconv_t cd = SlotDescriptor(CH_UCS2, to);
    if (!cd) {
        errno = EINVAL;
        return -1;
    }
    char *out = dest;
    size_t outleft = destlen;
    // Writes ':' and then two lowercase hex digits. For example, '/' (0x2F) becomes ":2f", which
    // takes three bytes of output.
    auto escape = [&](unsigned char byte) {
        if (outleft < 3) {
            errno = E2BIG;
            return false;
        }
        static const char kHex[] = "0123456789abcdef";
        out[0] = ':';
        out[1] = kHex[byte >> 4];
        out[2] = kHex[byte & 0x0F];
        out += 3;
        outleft -= 3;
        return true;
    };
    size_t at = 0;
    // Only a leading '.' is escaped, as ":2e".
    if ((*flags & CONV_ESCAPE_DOT) && srclen >= 2 && LoadUnit(src) == '.') {
        if (!escape('.')) return -1;
        *flags |= CONV_WAS_ESCAPED;
        at = 2;
    }
    while (at + 1 < srclen) {
        const ucs2_t unit = LoadUnit(src + at);
        if (*flags & CONV_ESCAPE_HEX) {
            // With CONV_ESCAPE_HEX, a literal ':' in the text is refused with EILSEQ rather than
            // escaped, because a ':' in the output would read back as the start of an escape.
            if (unit == ':') {
                errno = EILSEQ;
                return -1;
            }
            if (unit == '/') {
                if (!escape('/')) return -1;
                at += 2;
                continue;
            }
        }
        // A run of units up to the next one the escapes treat specially.
        size_t end = at;
        // Without CONV_ESCAPE_HEX, the run extends over the rest of the text.
        while (end + 1 < srclen) {
            const ucs2_t u = LoadUnit(src + end);
            if ((*flags & CONV_ESCAPE_HEX) && (u == ':' || u == '/')) break;
            end += 2;
        }
        char *in = const_cast<char *>(src + at);
        size_t inleft = end - at;
        if (Run(cd, &in, &inleft, &out, &outleft)) {
            at = end;
            continue;
        }
        if (errno != EILSEQ) return -1;
        // in stops at the unit that failed. Output for the units before it is kept.
        at = static_cast<size_t>(in - src); // the unit the target cannot hold
        if (*flags & CONV_SKIP_BAD) {
            *flags |= CONV_WAS_SKIPPED;
            return static_cast<ssize_t>(destlen - outleft);
        }
        if (!(*flags & CONV_ESCAPE_HEX)) {
            errno = EILSEQ;
            return -1;
        }
        // The failing unit is converted into the esc slot's bytes (at most 16), and each byte is
        // then written as its own escape.
        cs_iconv_t toEscape = SlotDescriptor(CH_UCS2, esc);
        char bytes[16];
        char *unitIn = const_cast<char *>(src + at);
        size_t unitLeft = 2;
        char *bytesOut = bytes;
        size_t bytesLeft = sizeof bytes;
        if (!toEscape || !Run(toEscape, &unitIn, &unitLeft, &bytesOut, &bytesLeft)) {
            errno = EILSEQ;
            return -1;
        }
        for (char *b = bytes; b < bytesOut; ++b)
            if (!escape(static_cast<unsigned char>(*b))) return -1;
        *flags |= CONV_WAS_ESCAPED;
        at += 2;
    }
    // Arrives here when a single byte is left over after the last whole unit.
    if (at < srclen) {
        errno = EINVAL; // an odd byte
        return -1;
    }
    return static_cast<ssize_t>(destlen - outleft);
}

} // namespace

} // namespace zonelist

using namespace zonelist;

// Returns the number of bytes written, not counting the terminator. An empty pull returns 0 and
// writes nothing, not even a terminator.
ssize_t convert_with_flags(charset_t from, charset_t to, charset_t esc, const char *src, size_t srclen, char *dest,
                           size_t destlen, uint16_t *flags) {
    if (!src || !flags || (!dest && destlen > 0)) {
        errno = EINVAL;
        return -1;
    }
    InitConversions();
    alignas(ucs2_t) char buffer[kUcs2BufferSize];
    alignas(ucs2_t) char normalised[kUcs2BufferSize];
    ssize_t length = FlaggedPull(from, esc, src, srclen, buffer, sizeof buffer, flags);
    if (length == -1) {
        log_entry(kLogError, 0, "Conversion failed ( %s to CH_UCS2 )", cs_name_of(from));
        return -1;
    }
    if (length == 0) return 0;

    const CharsetOps *target = SlotCharset(to);
    // When both decompose and precompose apply, decompose wins, because the ternary below tests it
    // first.
    const bool decompose = (*flags & CONV_DECOMP) || (target && (target->flags & CHARSET_DECOMPOSED));
    const bool precompose = (*flags & CONV_PRECOMP) || NormalisationFor(from, to) == Normalisation::kPrecompose;
    char *ucs2 = buffer;
    size_t size = sizeof normalised;
    if (decompose || precompose) {
        auto *in = reinterpret_cast<const ucs2_t *>(buffer);
        auto *out = reinterpret_cast<ucs2_t *>(normalised);
        length = decompose ? ucs2_decompose(in, static_cast<size_t>(length), out, &size)
                           : ucs2_precompose(in, static_cast<size_t>(length), out, &size);
        if (length == -1) return -1;
        ucs2 = normalised;
    }
    // The case changes work on zero-terminated units.
    if (*flags & (CONV_UPPER | CONV_LOWER)) {
        // The case change works in place on whichever buffer holds the normalised text.
        const size_t units = static_cast<size_t>(length) / 2;
        for (size_t i = 0; i < units; ++i) {
            ucs2_t unit = LoadUnit(ucs2 + 2 * i);
            unit = (*flags & CONV_UPPER) ? toupper_w(unit) : tolower_w(unit);
            StoreUnit(ucs2 + 2 * i, unit);
        }
    }
    const ssize_t result = FlaggedPush(to, esc, ucs2, static_cast<size_t>(length), dest, destlen, flags);
    if (result == -1) {
        log_entry(kLogError, 0, "Conversion failed (CH_UCS2 to %s):%s", cs_name_of(to), std::strerror(errno));
        return -1;
    }
    const size_t terminator = to == CH_UCS2 ? 2 : 1;
    // The terminator is written only when it fits after the result.
    if (destlen - static_cast<size_t>(result) >= terminator) std::memset(dest + result, 0, terminator);
    return result;
}
