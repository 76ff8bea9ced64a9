// The "UCS-2" set (a copy either way) and the "ASCII" set.
#include "charset_internal.h"

namespace zonelist {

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

ssize_t AsciiPush(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    ssize_t bytes = 0;
    while (*inleft >= 2) {
        if (*outleft < 1) {
            errno = E2BIG;
            return -1;
        }
        const ucs2_t unit = LoadUnit(*inbuf);
        if (unit >= 0x80) {
            errno = EILSEQ;
            return -1;
        }
        **outbuf = static_cast<char>(unit);
        *inbuf += 2;
        *inleft -= 2;
        ++*outbuf;
        --*outleft;
        ++bytes;
    }
    if (*inleft > 0) {
        errno = EINVAL;
        return -1;
    }
    return bytes;
}

} // namespace

CharsetOps gCharsetUcs2 = {"UCS-2", 0, CopyConvert, CopyConvert, 0x24, nullptr, nullptr};
CharsetOps gCharsetAscii = {"ASCII", 0, AsciiPull, AsciiPush, 0x14, nullptr, nullptr};

} // namespace zonelist
