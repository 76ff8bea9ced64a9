// The "UCS-2" set (a copy either way) and the "ASCII" set.
#include "charset_internal.h"

namespace zonelist {

// Copies as many bytes as both sides allow. Input still left over means E2BIG, and the positions
// then show how far the copy got. On success it returns the bytes copied.
ssize_t CopyConvert(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    const size_t n = *inleft < *outleft ? *inleft : *outleft;
    std::memcpy(*outbuf, *inbuf, n);
    *inbuf += n;
    *inleft -= n;
    *outbuf += n;
    *outleft -= n;
    if (*inleft > 0) {
        errno = E2BIG;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

namespace {

// Each byte below 0x80 becomes one unit. At a byte of 0x80 or above it stops with EILSEQ, leaving
// the positions at that byte. On success it returns the number of units written.
ssize_t AsciiPull(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    ssize_t units = 0;
    while (*inleft > 0) {
        if (*outleft < 2) {
            errno = E2BIG;
            return -1;
        }
        const auto byte = static_cast<unsigned char>(**inbuf);
        if (byte >= 0x80) {
            errno = EILSEQ;
            return -1;
        }
        StoreUnit(*outbuf, byte);
        ++*inbuf;
        --*inleft;
        *outbuf += 2;
        *outleft -= 2;
        ++units;
    }
    return units;
}

// A unit below 0x80 becomes its low byte; any other unit is refused, which PushSingleBytes reports
// as EILSEQ.
ssize_t AsciiPush(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    return PushSingleBytes(inbuf, inleft, outbuf, outleft, [](ucs2_t unit, unsigned char *byte) {
        *byte = static_cast<unsigned char>(unit);
        return unit < 0x80;
    });
}

} // namespace

// Neither flag word sets CHARSET_DECOMPOSED, so no normalisation is chosen on account of these
// sets.
CharsetOps gCharsetUcs2 = {"UCS-2", 0, CopyConvert, CopyConvert, 0x24, nullptr, nullptr};
CharsetOps gCharsetAscii = {"ASCII", 0, AsciiPull, AsciiPush, 0x14, nullptr, nullptr};

} // namespace zonelist
