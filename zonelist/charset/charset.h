// zonelist's character-set layer: character sets that convert to and from
// UCS-2, the 25 numbered slots that name the sets in use, conversions
// between slots through UCS-2 (with canonical composition or decomposition
// in between), the codepage modules over the system library's converters,
// name conversion with escape flags and the UCS-2 string utilities.
//
// UCS-2 text is a sequence of 16-bit units in the machine's byte order;
// lengths are in bytes unless a function says otherwise. Failures return -1
// with errno set (E2BIG, EINVAL, EILSEQ, ENOMEM); diagnostics go to the
// system log. Nothing here ends the program.
#ifndef ZONELIST_CHARSET_H
#define ZONELIST_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

using ucs2_t = uint16_t;

// Slot numbers: the character-set identifiers of every conversion call.
using charset_t = int;
inline constexpr charset_t CH_UCS2 = 0;
inline constexpr charset_t CH_UTF8 = 1;
inline constexpr charset_t CH_MAC = 2;  // ATALK_MAC_CHARSET, else "MAC_ROMAN"
inline constexpr charset_t CH_UNIX = 3; // ATALK_UNIX_CHARSET, else "LOCALE"
inline constexpr charset_t MAX_CHARSETS = 25;

// A source length that stands for the text's length plus its terminator.
inline constexpr size_t kTextLength = static_cast<size_t>(-1);

// CharsetOps flags. Only CHARSET_DECOMPOSED is read; the others are carried.
inline constexpr uint32_t CHARSET_DECOMPOSED = 0x08;

// A pull (set -> UCS-2) or push (UCS-2 -> set): advances both positions,
// lowers both counts by what it consumed and produced, and returns a
// count >= 0, or -1 with errno E2BIG (output full, input left over), EINVAL
// (incomplete sequence at the end) or EILSEQ (unconvertible character).
using CharsetConvertFn = ssize_t (*)(void *state, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft);

struct CharsetOps {
    const char *name; // compared without regard to case
    uint32_t kTextEncoding;
    CharsetConvertFn pull;
    CharsetConvertFn push;
    uint32_t flags;
    CharsetOps *prev, *next;
};

// A conversion descriptor of cs_iconv_open; kCsIconvFailed on failure.
struct CsIconv;
using cs_iconv_t = CsIconv *;
inline cs_iconv_t const kCsIconvFailed = reinterpret_cast<cs_iconv_t>(static_cast<intptr_t>(-1));

// Registry and descriptors.
int cs_register(CharsetOps *ops);     // 0, -2 for a duplicate name, -1 for none
CharsetOps *cs_find(const char *name); // or null
cs_iconv_t cs_iconv_open(const char *tocode, const char *fromcode);
ssize_t cs_iconv(cs_iconv_t cd, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft);
int cs_iconv_close(cs_iconv_t cd);

// Slots.
const char *cs_name_of(charset_t ch);
charset_t cs_add(const char *name); // the slot, or -1

// Conversions between slots. srclen kTextLength: strlen + 1. The result
// is the number of bytes written (a terminator that fits is written after
// them and not counted), or -1.
ssize_t convert_string(charset_t from, charset_t to, const void *src, size_t srclen, void *dest, size_t destlen);
// The same into a new buffer (*dest; free it), exactly as large as the
// result and its terminator; *dest is null on failure.
ssize_t convert_string_allocate(charset_t from, charset_t to, const void *src, size_t srclen, char **dest);

// Canonical composition and decomposition of n bytes of UCS-2 into an
// output of *outlen bytes; *outlen becomes the bytes written. A zero unit
// follows the output (not counted).
ssize_t ucs2_precompose(const ucs2_t *in, size_t inlen, ucs2_t *out, size_t *outlen);
ssize_t ucs2_decompose(const ucs2_t *in, size_t inlen, ucs2_t *out, size_t *outlen);

// The codepage modules: UCS-2 <-> the Mac codepage of a language code
// ("enu", "jpn", ...) through the system library's converters.
ssize_t vexa_mac_push(const char *lang, void *state, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft);
ssize_t vexa_mac_pull(const char *lang, void *state, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft);

// Name conversion with flags (in/out: the request bits in, result bits added).
inline constexpr uint16_t CONV_SKIP_BAD = 0x0001;
inline constexpr uint16_t CONV_ESCAPE_HEX = 0x0002;
inline constexpr uint16_t CONV_ESCAPE_DOT = 0x0004;
inline constexpr uint16_t CONV_UNESCAPE_HEX = 0x0008;
inline constexpr uint16_t CONV_UPPER = 0x0010;
inline constexpr uint16_t CONV_LOWER = 0x0020;
inline constexpr uint16_t CONV_PRECOMP = 0x0040;
inline constexpr uint16_t CONV_DECOMP = 0x0080;
inline constexpr uint16_t CONV_WAS_SKIPPED = 0x4000;
inline constexpr uint16_t CONV_WAS_ESCAPED = 0x8000;

ssize_t convert_with_flags(charset_t from, charset_t to, charset_t esc, const char *src, size_t srclen, char *dest,
                           size_t destlen, uint16_t *flags);

// Wrappers. The case changes convert to UCS-2, map, and convert back; in
// place (src == dest) with nothing changed they return srclen at once.
ssize_t charset_strupper(charset_t ch, const char *src, size_t srclen, char *dest, size_t destlen);
ssize_t charset_strlower(charset_t ch, const char *src, size_t srclen, char *dest, size_t destlen);
ssize_t unix_strupper(const char *src, size_t srclen, char *dest, size_t destlen);
ssize_t unix_strlower(const char *src, size_t srclen, char *dest, size_t destlen);
ssize_t utf8_strupper(const char *src, size_t srclen, char *dest, size_t destlen);
ssize_t utf8_strlower(const char *src, size_t srclen, char *dest, size_t destlen);
// Zero-terminated input; allocated results are freed by the caller.
ssize_t charset_to_ucs2_allocate(charset_t ch, ucs2_t **dest, const char *src);
ssize_t charset_to_utf8_allocate(charset_t ch, char **dest, const char *src);
ssize_t ucs2_to_charset(charset_t ch, const ucs2_t *src, char *dest, size_t destlen);
ssize_t ucs2_to_charset_allocate(charset_t ch, char **dest, const ucs2_t *src);
ssize_t utf8_to_charset_allocate(charset_t ch, char **dest, const char *src);
// Zero-terminated input of a slot, composed or decomposed, into dest.
ssize_t charset_precompose(charset_t ch, const char *src, char *dest, size_t destlen);
ssize_t charset_decompose(charset_t ch, const char *src, char *dest, size_t destlen);
ssize_t utf8_precompose(const char *src, char *dest, size_t destlen);
ssize_t utf8_decompose(const char *src, char *dest, size_t destlen);

// UCS-2 string utilities over zero-terminated units; case by the layer's
// own tables.
ucs2_t toupper_w(ucs2_t c);
ucs2_t tolower_w(ucs2_t c);
bool isupper_w(ucs2_t c);
bool islower_w(ucs2_t c);
bool strupper_w(ucs2_t *s); // whether anything changed
bool strlower_w(ucs2_t *s);
size_t strlen_w(const ucs2_t *s);
size_t strnlen_w(const ucs2_t *s, size_t max);
ucs2_t *strchr_w(const ucs2_t *s, ucs2_t c);
ucs2_t *strcasechr_w(const ucs2_t *s, ucs2_t c);
int strcmp_w(const ucs2_t *a, const ucs2_t *b);
int strncmp_w(const ucs2_t *a, const ucs2_t *b, size_t len);
int strcasecmp_w(const ucs2_t *a, const ucs2_t *b);
int strncasecmp_w(const ucs2_t *a, const ucs2_t *b, size_t len);
ucs2_t *strstr_w(const ucs2_t *s, const ucs2_t *ins);
ucs2_t *strcasestr_w(const ucs2_t *s, const ucs2_t *ins);
ucs2_t *strdup_w(const ucs2_t *s); // free() it
ucs2_t *strncpy_w(ucs2_t *dest, const ucs2_t *src, size_t max);
ucs2_t *strcat_w(ucs2_t *dest, const ucs2_t *src);
ucs2_t *strncat_w(ucs2_t *dest, const ucs2_t *src, size_t max);

// UTF-8 checks: the length (1-4) of the sequence at s, or -1; the number
// of characters of a zero-terminated string, or -1.
int utf8_charlen(const char *s);
ssize_t utf8_strlen_validate(const char *s);

#endif
