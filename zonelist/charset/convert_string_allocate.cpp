// Conversion between two slots into a new buffer sized to the result: the
// last step converts the whole UCS-2 text again into a buffer twice as
// large until it fits with room for the terminator (a short text first
// into a buffer on the stack, then copied into one of its own size).
#include "charset_internal.h"

#include <cstdlib>
#include <cstring>

namespace zonelist {

namespace {

// The first size tried for a short text; it is tried on the stack, so that
// a text that fits (a name, a line) costs one allocation of its own size.
constexpr size_t kFirstSize = 1024;

enum class Attempt { kDone, kTooSmall, kFailed };

// Converts src into buffer (size bytes) and terminates it; kTooSmall when
// the text and its terminator do not fit, kFailed (logged, errno set) on a
// conversion error.
Attempt ConvertInto(cs_iconv_t cd, const void *src, size_t srclen, size_t terminator, char *buffer, size_t size,
                    size_t *produced) {
    char *in = const_cast<char *>(static_cast<const char *>(src));
    size_t inleft = srclen;
    char *out = buffer;
    size_t outleft = size;
    if (cs_iconv(cd, &in, &inleft, &out, &outleft) == -1) {
        if (errno == E2BIG) return Attempt::kTooSmall;
        // The rest of the input is not terminated: bounded by its length.
        const int error = errno;
        log_entry(kLogDebug, 0, "Conversion error: %s(%.*s)", ConversionErrorText(error),
                  static_cast<int>(inleft > 256 ? 256 : inleft), in);
        errno = error;
        return Attempt::kFailed;
    }
    if (outleft < terminator) return Attempt::kTooSmall;
    *produced = size - outleft;
    std::memset(out, 0, terminator);
    return Attempt::kDone;
}

ssize_t convert_raw_allocate(charset_t from, charset_t to, const void *src, size_t srclen, char **dest) {
    *dest = nullptr;
    if (!src || srclen == kTextLength) return -1;
    InitConversions();
    cs_iconv_t cd = SlotDescriptor(from, to);
    if (!cd) {
        log_entry(kLogDebug, 0, "convert_string_allocate: conversion not supported!");
        return -1;
    }
    const size_t terminator = to == CH_UCS2 ? 2 : 1;
    size_t size = srclen > 512 ? srclen : 512;
    size_t produced = 0;
    if (size * 2 <= kFirstSize) {
        char first[kFirstSize];
        switch (ConvertInto(cd, src, srclen, terminator, first, kFirstSize, &produced)) {
        case Attempt::kFailed:
            return -1;
        case Attempt::kTooSmall:
            size = kFirstSize;
            break;
        case Attempt::kDone: {
            char *result = static_cast<char *>(std::malloc(produced + terminator));
            if (!result) {
                log_entry(kLogDebug, 0, "convert_string_allocate: out of memory!");
                return -1;
            }
            std::memcpy(result, first, produced + terminator);
            *dest = result;
            return static_cast<ssize_t>(produced);
        }
        }
    }
    char *buffer = nullptr;
    for (;;) {
        if (size > (static_cast<size_t>(-1) >> 2)) {
            std::free(buffer);
            errno = ENOMEM;
            return -1;
        }
        size *= 2;
        char *grown = static_cast<char *>(std::realloc(buffer, size));
        if (!grown) {
            log_entry(kLogDebug, 0, "convert_string_allocate: realloc failed!");
            std::free(buffer);
            return -1;
        }
        buffer = grown;
        const Attempt attempt = ConvertInto(cd, src, srclen, terminator, buffer, size, &produced);
        if (attempt == Attempt::kTooSmall) continue;
        if (attempt == Attempt::kFailed) {
            const int error = errno;
            std::free(buffer);
            errno = error;
            return -1;
        }
        char *shrunk = static_cast<char *>(std::realloc(buffer, produced + terminator));
        if (!shrunk) {
            log_entry(kLogDebug, 0, "convert_string_allocate: out of memory!");
            std::free(buffer);
            return -1;
        }
        *dest = shrunk;
        return static_cast<ssize_t>(produced);
    }
}

} // namespace

} // namespace zonelist

using namespace zonelist;

ssize_t convert_string_allocate(charset_t from, charset_t to, const void *src, size_t srclen, char **dest) {
    if (!dest) {
        errno = EINVAL;
        return -1;
    }
    *dest = nullptr;
    alignas(ucs2_t) char buffer[kUcs2BufferSize];
    alignas(ucs2_t) char normalised[kUcs2BufferSize];
    const char *ucs2 = nullptr;
    const ssize_t length = ToNormalisedUcs2(from, to, src, srclen, buffer, normalised, &ucs2);
    if (length == -1) return -1;
    const ssize_t result = convert_raw_allocate(CH_UCS2, to, ucs2, static_cast<size_t>(length), dest);
    if (result == -1)
        log_entry(kLogError, 0, "Conversion failed (CH_UCS2 to %s):%s", cs_name_of(to), std::strerror(errno));
    return result;
}
