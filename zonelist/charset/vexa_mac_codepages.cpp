// The codepage modules: one character set per user-interface language
// ("enu" ... "trk"), each converting between UCS-2 and the Mac codepage that
// the system library's converter table gives the language, by way of UTF-8.
#include "charset_internal.h"

#include "vexa.h"

#include <cstdlib>
#include <syslog.h>

// Logs at LOG_ERR with the module name, this line and the function. __VA_OPT__ drops the comma
// when the format takes no arguments.
#define MAC_CODEPAGE_ERROR(function, format, ...)                                                                    \
    VLIBSyslog(LOG_ERR, "%s:%d(%s): " format, "vexa_mac_codepages", __LINE__, function __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Frees its pointer when the scope ends, so each early return in the converters releases every
// buffer allocated before it.
struct FreeOnExit {
    char *p = nullptr;
    ~FreeOnExit() { std::free(p); }
};

// The codepage number of a language code, or -1.
int MacCodepage(const char *lang, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    // Empty input and a full output buffer are refused with EINVAL before any lookup, so both
    // converters always have at least one byte in and one byte of room.
    if (!lang || !inbuf || !*inbuf || !inleft || *inleft == 0 || !outbuf || !*outbuf || !outleft || *outleft == 0) {
        errno = EINVAL;
        return -1;
    }
    // The system library's converter table turns the language code into a codepage number; an
    // unknown code gives -1 and EINVAL.
    const int codepage = VEXACodepageValueParse(CODEPAGE_TYPE_MAC, lang);
    if (codepage == -1) errno = EINVAL;
    return codepage;
}

// Ends a conversion that produced LENGTH bytes: a terminator where it fits,
// all input consumed.
ssize_t Finish(size_t length, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    // When length equals *outleft the text fills the buffer exactly and stays unterminated, which
    // is why vexa_mac_push refuses that case before calling.
    if (length < *outleft) (*outbuf)[length] = '\0';
    *inbuf += *inleft;
    *inleft = 0;
    *outbuf += length;
    *outleft -= length;
    return static_cast<ssize_t>(length);
}

} // namespace

// The state argument is unused. UCS-2 input goes to UTF-8 through convert_string and then to the
// codepage through the library, all in one call.
ssize_t vexa_mac_push(const char *lang, void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    const int codepage = MacCodepage(lang, inbuf, inleft, outbuf, outleft);
    if (codepage == -1) return -1;
    const size_t n = *inleft;
    FreeOnExit input{static_cast<char *>(std::malloc(n + 1))};
    if (!input.p) {
        MAC_CODEPAGE_ERROR("vexa_mac_push", "malloc szInput error, UCSlen=[%d]", static_cast<int>(n + 1));
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(input.p, *inbuf, n);
    input.p[n] = '\0';
    // Each 2-byte UCS-2 unit becomes at most 3 bytes of UTF-8, so 3 * n bytes exceeds what the
    // conversion can produce. The extra byte holds the terminator added after it.
    FreeOnExit utf8{static_cast<char *>(std::malloc(3 * n + 1))};
    if (!utf8.p) {
        MAC_CODEPAGE_ERROR("vexa_mac_push", "malloc szUTF8 error, UCSlen=[%d]", static_cast<int>(n));
        errno = ENOMEM;
        return -1;
    }
    const ssize_t utf8Length = convert_string(CH_UCS2, CH_UTF8, input.p, n, utf8.p, 3 * n + 1);
    if (utf8Length == -1) {
        MAC_CODEPAGE_ERROR("vexa_mac_push", "convert_string from CH_UCS2 to CH_UTF8 fail");
        return -1;
    }
    utf8.p[utf8Length] = '\0';
    // The library takes an int size, so an output buffer larger than INT32_MAX bytes is offered as
    // INT32_MAX.
    const int space = *outleft > INT32_MAX ? INT32_MAX : static_cast<int>(*outleft);
    const int length = VLIBUnicodeStrUTF8ToCP(codepage, utf8.p, *outbuf, space);
    if (length < 0) {
        MAC_CODEPAGE_ERROR("vexa_mac_push", "VLIBUnicodeStrUTF8ToCP codepage[%d] fail, szUTF8=[%s]", codepage, utf8.p);
        errno = EILSEQ;
        return -1;
    }
    // The library copies a result only when it fits with its terminator.
    if (static_cast<size_t>(length) >= *outleft) {
        errno = E2BIG;
        return -1;
    }
    // On success all input counts as consumed, and the output pointer moves past the converted
    // text, onto the terminator.
    return Finish(static_cast<size_t>(length), inbuf, inleft, outbuf, outleft);
}

// The reverse path: the library turns codepage bytes into UTF-8, then convert_string writes UCS-2
// straight into the caller's buffer.
ssize_t vexa_mac_pull(const char *lang, void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    const int codepage = MacCodepage(lang, inbuf, inleft, outbuf, outleft);
    if (codepage == -1) return -1;
    const size_t n = *inleft;
    FreeOnExit input{static_cast<char *>(std::malloc(n + 1))};
    if (!input.p) {
        MAC_CODEPAGE_ERROR("vexa_mac_pull", "malloc szInput error, CPlen=[%d]", static_cast<int>(n + 2));
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(input.p, *inbuf, n);
    input.p[n] = '\0';
    // Six bytes of UTF-8 are allowed per input byte, plus one for the library's terminator.
    const size_t utf8Size = 6 * n + 1;
    FreeOnExit utf8{static_cast<char *>(std::malloc(utf8Size))};
    if (!utf8.p) {
        MAC_CODEPAGE_ERROR("vexa_mac_pull", "malloc szUTF8 error, CPlen=[%d]", static_cast<int>(utf8Size));
        errno = ENOMEM;
        return -1;
    }
    const int utf8Length = VLIBUnicodeStrCPToUTF8(codepage, input.p, utf8.p,
                                                  utf8Size > INT32_MAX ? INT32_MAX : static_cast<int>(utf8Size));
    // A result that reaches utf8Size counts as failure, because the terminator would not fit.
    if (utf8Length < 0 || static_cast<size_t>(utf8Length) >= utf8Size) {
        MAC_CODEPAGE_ERROR("vexa_mac_pull", "VLIBUnicodeStrCPToUTF8 codepage[%d] fail, szInput=[%s]", codepage,
                           input.p);
        errno = EILSEQ;
        return -1;
    }
    // The output goes straight into *outbuf, so the room limit here is *outleft itself.
    const ssize_t length = convert_string(CH_UTF8, CH_UCS2, utf8.p, static_cast<size_t>(utf8Length), *outbuf, *outleft);
    if (length == -1) {
        MAC_CODEPAGE_ERROR("vexa_mac_pull", "convert_string from CH_UTF8 to CH_UCS2 fail, szUTF8=[%s]", utf8.p);
        return -1;
    }
    return Finish(static_cast<size_t>(length), inbuf, inleft, outbuf, outleft);
}

namespace zonelist {

namespace {

// Each use defines the pull and push functions of one language, which pass the language code as a
// string to the shared converters. It also defines a CharsetOps record that names that code and
// holds the given encoding number, both functions and the flags.
#define MAC_CODEPAGE_MODULE(code, encoding, flags)                                                                   \
    ssize_t code##_pull(void *state, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {               \
        return vexa_mac_pull(#code, state, inbuf, inleft, outbuf, outleft);                                          \
    }                                                                                                                \
    ssize_t code##_push(void *state, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {               \
        return vexa_mac_push(#code, state, inbuf, inleft, outbuf, outleft);                                          \
    }                                                                                                                \
    CharsetOps gCharset_##code = {#code, encoding, code##_pull, code##_push, flags, nullptr, nullptr};

// There are nineteen languages. The encoding and flag values are stored as given, and only rus and
// trk take 0x11.
MAC_CODEPAGE_MODULE(enu, 0, 0x15)
MAC_CODEPAGE_MODULE(fre, 0, 0x15)
MAC_CODEPAGE_MODULE(ger, 0, 0x15)
MAC_CODEPAGE_MODULE(ita, 0, 0x15)
MAC_CODEPAGE_MODULE(spn, 0, 0x15)
MAC_CODEPAGE_MODULE(cht, 2, 0x15)
MAC_CODEPAGE_MODULE(chs, 25, 0x15)
MAC_CODEPAGE_MODULE(jpn, 1, 0x15)
MAC_CODEPAGE_MODULE(krn, 3, 0x15)
MAC_CODEPAGE_MODULE(ptb, 0, 0x15)
MAC_CODEPAGE_MODULE(rus, 7, 0x11)
MAC_CODEPAGE_MODULE(dan, 0, 0x15)
MAC_CODEPAGE_MODULE(nor, 0, 0x15)
MAC_CODEPAGE_MODULE(sve, 0, 0x15)
MAC_CODEPAGE_MODULE(nld, 0, 0x15)
MAC_CODEPAGE_MODULE(plk, 0, 0x15)
MAC_CODEPAGE_MODULE(ptg, 0, 0x15)
MAC_CODEPAGE_MODULE(hun, 0, 0x15)
MAC_CODEPAGE_MODULE(trk, 35, 0x11)

} // namespace

// Lists every module above. The count below comes from the array's size, so a new entry needs no
// second edit.
CharsetOps *const gCodepageCharsets[] = {
    &gCharset_enu, &gCharset_fre, &gCharset_ger, &gCharset_ita, &gCharset_spn, &gCharset_cht, &gCharset_chs,
    &gCharset_jpn, &gCharset_krn, &gCharset_ptb, &gCharset_rus, &gCharset_dan, &gCharset_nor, &gCharset_sve,
    &gCharset_nld, &gCharset_plk, &gCharset_ptg, &gCharset_hun, &gCharset_trk,
};
const size_t gCodepageCharsetCount = sizeof gCodepageCharsets / sizeof gCodepageCharsets[0];

} // namespace zonelist
