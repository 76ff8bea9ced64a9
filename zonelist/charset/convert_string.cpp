// Conversion between two slots through UCS-2: the source into an 8192-byte
// UCS-2 buffer, canonical composition or decomposition as the two sets
// need, then UCS-2 into the target.
#include "charset_internal.h"

namespace zonelist {

namespace {

// A target of CH_UCS2 gets a two-byte zero terminator, which is one UCS-2 unit; every other target
// gets one zero byte.
size_t TerminatorSize(charset_t to) { return to == CH_UCS2 ? 2 : 1; }

} // namespace

// Returns the number of bytes written, not counting the terminator. It returns -1 with errno set
// when src is null, when dest is null but destlen is nonzero, when the slot pair has no
// descriptor, or when the conversion fails.
ssize_t convert_raw(charset_t from, charset_t to, const void *src, size_t len, void *dest, size_t destlen) {
    if (!src || (!dest && destlen > 0)) {
        errno = EINVAL;
        return -1;
    }
    // kTextLength asks for the length of a C string; the +1 brings its NUL into the input, so the
    // NUL is converted as well.
    if (len == kTextLength) len = std::strlen(static_cast<const char *>(src)) + 1;
    // The slot table is filled on the first call, so SlotDescriptor must not be reached before
    // this.
    InitConversions();
    cs_iconv_t cd = SlotDescriptor(from, to);
    if (!cd) {
        errno = EINVAL;
        return -1;
    }
    char *in = const_cast<char *>(static_cast<const char *>(src));
    size_t inleft = len;
    char *out = static_cast<char *>(dest);
    size_t outleft = destlen;
    if (cs_iconv(cd, &in, &inleft, &out, &outleft) == -1) {
        log_entry(kLogDebug, 0, "Conversion error: %s", ConversionErrorText(errno));
        return -1;
    }
    const size_t produced = destlen - outleft;
    const size_t terminator = TerminatorSize(to);
    // The terminator goes after the output only when there is room for it and the output is not
    // empty. For example, a UCS-2 target with destlen 10 and 6 bytes produced leaves outleft 4, so
    // bytes 6 and 7 become zero; with 10 bytes produced nothing is written.
    if (produced >= terminator && outleft >= terminator) std::memset(out, 0, terminator);
    return static_cast<ssize_t>(produced);
}

// A decomposed target always means decompose. Otherwise, a source that is decomposed, or that has
// no registered set, means precompose. Any other pair is left as it is.
Normalisation NormalisationFor(charset_t from, charset_t to) {
    InitConversions();
    const CharsetOps *target = SlotCharset(to);
    if (target && (target->flags & CHARSET_DECOMPOSED)) return Normalisation::kDecompose;
    const CharsetOps *source = SlotCharset(from);
    if (!source || (source->flags & CHARSET_DECOMPOSED)) return Normalisation::kPrecompose;
    return Normalisation::kNone;
}

ssize_t ToNormalisedUcs2(charset_t from, charset_t to, const void *src, size_t srclen, char *buffer, char *normalised,
                         const char **ucs2) {
    // buffer must hold kUcs2BufferSize bytes, because that is the capacity passed here.
    ssize_t length = convert_raw(from, CH_UCS2, src, srclen, buffer, kUcs2BufferSize);
    if (length == -1) {
        log_entry(kLogError, 0, "Conversion failed ( %s to CH_UCS2 )", cs_name_of(from));
        return -1;
    }
    *ucs2 = buffer;
    // The capacity of normalised, which must also be kUcs2BufferSize bytes; the normaliser reads
    // it and then writes back the size it used.
    size_t size = kUcs2BufferSize;
    // On either normalising path, length becomes the normaliser's output size in bytes, or -1,
    // which is passed on to the caller.
    switch (NormalisationFor(from, to)) {
    case Normalisation::kDecompose:
        length = ucs2_decompose(reinterpret_cast<const ucs2_t *>(buffer), static_cast<size_t>(length),
                                reinterpret_cast<ucs2_t *>(normalised), &size);
        *ucs2 = normalised;
        break;
    case Normalisation::kPrecompose:
        length = ucs2_precompose(reinterpret_cast<const ucs2_t *>(buffer), static_cast<size_t>(length),
                                 reinterpret_cast<ucs2_t *>(normalised), &size);
        *ucs2 = normalised;
        break;
    case Normalisation::kNone:
        break;
    }
    return length;
}

} // namespace zonelist

using namespace zonelist;

// The text passes through two stack buffers of kUcs2BufferSize bytes each, so the intermediate
// UCS-2 text is bounded by that size.
ssize_t convert_string(charset_t from, charset_t to, const void *src, size_t srclen, void *dest, size_t destlen) {
    alignas(ucs2_t) char buffer[kUcs2BufferSize];
    alignas(ucs2_t) char normalised[kUcs2BufferSize];
    const char *ucs2 = nullptr;
    const ssize_t length = ToNormalisedUcs2(from, to, src, srclen, buffer, normalised, &ucs2);
    if (length == -1) return -1;
    // ucs2 points at buffer or at normalised, depending on which normalisation step ran.
    const ssize_t result = convert_raw(CH_UCS2, to, ucs2, static_cast<size_t>(length), dest, destlen);
    if (result == -1)
        log_entry(kLogError, 0, "Conversion failed (CH_UCS2 to %s):%s", cs_name_of(to), std::strerror(errno));
    return result;
}
