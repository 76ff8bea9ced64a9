// Internals shared by the character-set layer's modules.
//
// Rules for all code here: every operation returns -1 with errno set on
// failure and never ends the program; diagnostics go through log_entry;
// all state (registry, slot table, descriptors, name buffers) is built
// lazily and lives until the process ends; UCS-2 units are read and
// written through LoadUnit/StoreUnit, since callers' byte buffers need not
// be aligned; no output is written past the size the caller gave, and a
// terminator is only appended where it fits.
#ifndef ZONELIST_CHARSET_INTERNAL_H
#define ZONELIST_CHARSET_INTERNAL_H

#include "charset.h"

#include <cerrno>
#include <cstring>

namespace zonelist {

// The intermediate UCS-2 buffers of convert_string and its relatives.
inline constexpr size_t kUcs2BufferSize = 8192;
// The intermediate buffer of a conversion through UCS-2.
inline constexpr size_t kIconvBufferSize = 2048;

inline ucs2_t LoadUnit(const char *p) {
    ucs2_t unit;
    std::memcpy(&unit, p, sizeof unit);
    return unit;
}
inline void StoreUnit(char *p, ucs2_t unit) { std::memcpy(p, &unit, sizeof unit); }

// The push of a set of single bytes: each UCS-2 unit becomes the byte
// toByte(unit, &byte) gives. Stops at a unit the set does not have
// (EILSEQ), a full output (E2BIG) or an odd byte left over (EINVAL); the
// bytes written or -1.
template <typename ToByte>
ssize_t PushSingleBytes(char **inbuf, size_t *inleft, char **outbuf, size_t *outleft, ToByte toByte) {
    ssize_t bytes = 0;
    while (*inleft >= 2) {
        if (*outleft < 1) {
            errno = E2BIG;
            return -1;
        }
        unsigned char byte;
        if (!toByte(LoadUnit(*inbuf), &byte)) {
            errno = EILSEQ;
            return -1;
        }
        **outbuf = static_cast<char>(byte);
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

// The diagnostic log: levels 0-19 error, 20-29 warning, 30-39 notice,
// 40-49 info, 50 and above debug.
inline constexpr int kLogError = 10;
inline constexpr int kLogDebug = 50;
void log_entry(int level, int type, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The reason text of a conversion errno.
const char *ConversionErrorText(int error);

// The copy operation (UCS-2 to UCS-2, and any set to itself).
ssize_t CopyConvert(void *state, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft);

// One character set of the built-in registry.
extern CharsetOps gCharsetUcs2, gCharsetAscii, gCharsetUtf8, gCharsetUtf8Mac, gCharsetMacRoman;
// The codepage modules, "enu" to "trk", in registration order.
extern CharsetOps *const gCodepageCharsets[];
extern const size_t gCodepageCharsetCount;

// Registers the built-in sets once.
void RegisterBuiltinCharsets();

// The slot table: descriptors to and from UCS-2 and the cached sets,
// opened on the first conversion.
void InitConversions();
cs_iconv_t SlotDescriptor(charset_t from, charset_t to);
CharsetOps *SlotCharset(charset_t ch);

// Conversion of len bytes between a slot and slot 0 into dest.
ssize_t convert_raw(charset_t from, charset_t to, const void *src, size_t len, void *dest, size_t destlen);

// The normalisation convert_string applies between the two slots.
enum class Normalisation { kNone, kPrecompose, kDecompose };
Normalisation NormalisationFor(charset_t from, charset_t to);
// The first steps of convert_string: the source into BUFFER as UCS-2,
// normalised into NORMALISED when the sets need it (both kUcs2BufferSize
// bytes, aligned for units); *ucs2 is the one holding the result. Returns
// its length, or -1.
ssize_t ToNormalisedUcs2(charset_t from, charset_t to, const void *src, size_t srclen, char *buffer, char *normalised,
                         const char **ucs2);

// Composition table: 988 pairs of (composed, base, mark), generated.
struct Composition {
    ucs2_t composed, base, mark;
};
inline constexpr size_t kCompositionCount = 988;
extern const Composition kCompositionsByPair[kCompositionCount];
extern const Composition kCompositionsByComposed[kCompositionCount];

// Case tables: ranges with one mapped unit per unit, generated.
struct CaseRange {
    ucs2_t first, last;
    const uint16_t *map;
};
extern const CaseRange kUpperRanges[];
extern const size_t kUpperRangeCount;
extern const CaseRange kLowerRanges[];
extern const size_t kLowerRangeCount;

// Mac OS Roman bytes 0x80-0xFF, generated.
extern const uint16_t kMacRomanHigh[128];

} // namespace zonelist

#endif
