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

ssize_t Utf8Push(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    while (*inleft >= 2) {
        const ucs2_t unit = LoadUnit(*inbuf);
        unsigned char bytes[3];
        size_t length;
        if (unit < 0x80) {
            bytes[0] = static_cast<unsigned char>(unit);
            length = 1;
        } else if (unit < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            length = 2;
        } else {
            bytes[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            length = 3;
        }
        if (*outleft < length) {
            log_entry(kLogDebug, 0, "short utf8 write");
            errno = E2BIG;
            return -1;
        }
        std::memcpy(*outbuf, bytes, length);
        *inbuf += 2;
        *inleft -= 2;
        *outbuf += length;
        *outleft -= length;
    }
    if (*inleft > 0) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

} // namespace

CharsetOps gCharsetUtf8 = {"UTF8", 0x08000103, Utf8Pull, Utf8Push, 0x16, nullptr, nullptr};
CharsetOps gCharsetUtf8Mac = {"UTF8-MAC", 0x08000103, Utf8Pull, Utf8Push, 0x1B, nullptr, nullptr};

} // namespace zonelist
