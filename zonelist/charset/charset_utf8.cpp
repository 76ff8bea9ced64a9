// The "UTF8" and "UTF8-MAC" sets: UTF-8 of the Basic Multilingual Plane
// (one to three bytes per unit). "UTF8-MAC" is the one set whose text is in
// decomposed form.
#include "charset_internal.h"

namespace zonelist {

namespace {

// Lead bytes decide the length; the low six bits of the bytes after it
// are taken as they are.
ssize_t Utf8Pull(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    while (*inleft > 0) {
        if (*outleft < 2) {
            errno = E2BIG;
            return -1;
        }
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        ucs2_t unit;
        size_t used;
        if (in[0] < 0x80) {
            unit = in[0];
            used = 1;
        } else if ((in[0] & 0xF0) == 0xE0) {
            if (*inleft < 3) {
                log_entry(kLogDebug, 0, "short utf8 char");
                errno = EINVAL;
                return -1;
            }
            unit = static_cast<ucs2_t>(((in[0] & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
            used = 3;
        } else if ((in[0] & 0xE0) == 0xC0) {
            if (*inleft < 2) {
                log_entry(kLogDebug, 0, "short utf8 char");
                errno = EINVAL;
                return -1;
            }
            unit = static_cast<ucs2_t>(((in[0] & 0x1F) << 6) | (in[1] & 0x3F));
            used = 2;
        } else {
            errno = EINVAL;
            return -1;
        }
        StoreUnit(*outbuf, unit);
        *inbuf += used;
        *inleft -= used;
        *outbuf += 2;
        *outleft -= 2;
    }
    return 0;
}

// The lead byte's marker per sequence length (1 to 3).
constexpr unsigned char kLeadMarks[4] = {0, 0x00, 0xC0, 0xE0};

// Writes the LENGTH bytes of UNIT at OUT without a branch on the length
// (text mixes lengths at random, and a mispredicted branch per unit costs
// more than the encoding): the last byte, the middle one and the lead are
// stored in that order, each at its place or, when the sequence is shorter,
// at a place a later store of the three writes again. Nothing is written
// past OUT + LENGTH.
inline void PutUtf8(unsigned char *out, unsigned unit, size_t length) {
    out[length - 1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    const size_t middle = length == 3 ? 1 : 0;
    out[middle] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    out[0] = static_cast<unsigned char>(kLeadMarks[length] | (unit >> (6 * (length - 1))));
}

ssize_t Utf8Push(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    const char *in = *inbuf;
    const char *const end = in + (*inleft & ~size_t{1});
    auto *out = reinterpret_cast<unsigned char *>(*outbuf);
    size_t outLeft = *outleft;
    ssize_t result = 0;
    for (; in != end; in += 2) {
        const unsigned unit = LoadUnit(in);
        const size_t length = 1 + size_t{unit >= 0x80} + size_t{unit >= 0x800};
        if (outLeft < length) {
            log_entry(kLogDebug, 0, "short utf8 write");
            errno = E2BIG;
            result = -1;
            break;
        }
        PutUtf8(out, unit, length);
        out += length;
        outLeft -= length;
    }
    const size_t used = static_cast<size_t>(in - *inbuf);
    *inbuf += used;
    *inleft -= used;
    *outbuf = reinterpret_cast<char *>(out);
    *outleft = outLeft;
    if (result == 0 && *inleft > 0) {
        errno = EINVAL;
        result = -1;
    }
    return result;
}

} // namespace

CharsetOps gCharsetUtf8 = {"UTF8", 0x08000103, Utf8Pull, Utf8Push, 0x16, nullptr, nullptr};
CharsetOps gCharsetUtf8Mac = {"UTF8-MAC", 0x08000103, Utf8Pull, Utf8Push, 0x1B, nullptr, nullptr};

} // namespace zonelist
