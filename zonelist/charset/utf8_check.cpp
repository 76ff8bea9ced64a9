// UTF-8 validity: the length of one sequence and the character count of a
// string. Encoded surrogates count as valid.
#include "charset_internal.h"

namespace {

bool Continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

} // namespace

// A terminator is no continuation byte, so each && chain stops at the first failing byte and never
// reads past the end of a truncated sequence. C0, C1 and F5 upward are refused as lead bytes. E0
// and F0 demand a raised second byte, F4 caps it at 8F, and ED is not restricted.
int utf8_charlen(const char *text) {
    if (!text) return -1;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    if (s[0] < 0x80) return 1;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) return Continuation(s[1]) ? 2 : -1;
    if (s[0] == 0xE0) return s[1] >= 0xA0 && s[1] <= 0xBF && Continuation(s[2]) ? 3 : -1;
    if (s[0] >= 0xE1 && s[0] <= 0xEF) return Continuation(s[1]) && Continuation(s[2]) ? 3 : -1;
    if (s[0] == 0xF0)
        return s[1] >= 0x90 && s[1] <= 0xBF && Continuation(s[2]) && Continuation(s[3]) ? 4 : -1;
    if (s[0] >= 0xF1 && s[0] <= 0xF3)
        return Continuation(s[1]) && Continuation(s[2]) && Continuation(s[3]) ? 4 : -1;
    if (s[0] == 0xF4)
        return s[1] >= 0x80 && s[1] <= 0x8F && Continuation(s[2]) && Continuation(s[3]) ? 4 : -1;
    return -1;
}

// Counts characters, not bytes. Returns -1 at the first invalid sequence and 0 for "".
ssize_t utf8_strlen_validate(const char *text) {
    if (!text) return -1;
    ssize_t count = 0;
    while (*text) {
        const int length = utf8_charlen(text);
        if (length < 0) return -1;
        text += length;
        ++count;
    }
    return count;
}
