// The rest of the character-set layer: conversion of names with escape
// flags, the wrappers, the UCS-2 string utilities with their case tables
// and the UTF-8 checks.
#include "charset/charset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// CH_UNIX is "ASCII" in the board (its locale's codeset is no registered set).
constexpr charset_t kAscii = CH_UNIX;

// Copies each unit's two bytes in host order, so {'a', 'A'} gives four bytes.
std::string Units(std::initializer_list<ucs2_t> units) {
    std::string bytes(units.size() * 2, '\0');
    size_t i = 0;
    for (ucs2_t u : units) {
        std::memcpy(&bytes[i], &u, 2);
        i += 2;
    }
    return bytes;
}

// One conversion: from, to and esc are the source, target and escape sets, and flags go in and
// come back changed.
struct FlagCase {
    const char *what;
    charset_t from, to, esc;
    std::string in;
    uint16_t flags;
    ssize_t result;        // -1: failure
    std::string out;       // bytes written
    uint16_t flagsAfter;   // flags on return
    int error = 0;         // errno on failure
};

TEST(ConvertWithFlags, EscapesUnescapesSkipsAndChangesCase) {
    const FlagCase cases[] = {
        {"dot and slash escaped", CH_UCS2, kAscii, kAscii, Units({'.', 'x', '/', 'y'}),
         CONV_ESCAPE_DOT | CONV_ESCAPE_HEX, 8, ":2ex:2fy", CONV_ESCAPE_DOT | CONV_ESCAPE_HEX | CONV_WAS_ESCAPED},
        {"a slash escape alone sets no result bit", CH_UCS2, kAscii, kAscii, Units({'x', '/', 'y'}), CONV_ESCAPE_HEX,
         5, "x:2fy", CONV_ESCAPE_HEX},
        {"a colon cannot be escaped", CH_UCS2, kAscii, kAscii, Units({'a', ':', 'b'}), CONV_ESCAPE_HEX, -1, "",
         CONV_ESCAPE_HEX, EILSEQ},
        {"unconvertible: escaped in the escape set", CH_UTF8, kAscii, CH_MAC, "Caf\xC3\xA9!", CONV_ESCAPE_HEX, 7,
         "Caf:8e!", CONV_ESCAPE_HEX | CONV_WAS_ESCAPED},
        {"unconvertible: escaped as UTF-8 bytes", CH_UTF8, kAscii, CH_UTF8, "\xC3\xA9", CONV_ESCAPE_HEX, 6, ":c3:a9",
         CONV_ESCAPE_HEX | CONV_WAS_ESCAPED},
        {"skipping takes precedence", CH_UTF8, kAscii, CH_MAC, "Caf\xC3\xA9!", CONV_ESCAPE_HEX | CONV_SKIP_BAD, 3,
         "Caf", CONV_ESCAPE_HEX | CONV_SKIP_BAD | CONV_WAS_SKIPPED},
        {"unconvertible without flags", CH_UTF8, kAscii, CH_MAC, "Caf\xC3\xA9", 0, -1, "", 0, EILSEQ},
        {"escapes decoded", kAscii, CH_UCS2, kAscii, "a:41", CONV_UNESCAPE_HEX, 4, Units({'a', 'A'}),
         CONV_UNESCAPE_HEX},
        {"escapes decoded from the escape set", kAscii, CH_UTF8, CH_MAC, "Caf:8e:2f", CONV_UNESCAPE_HEX, 6,
         "Caf\xC3\xA9/", CONV_UNESCAPE_HEX},
        {"a short escape", kAscii, CH_UCS2, kAscii, "a:4", CONV_UNESCAPE_HEX, -1, "", CONV_UNESCAPE_HEX, EILSEQ},
        {"a short escape skipped", kAscii, CH_UCS2, kAscii, "a:4", CONV_UNESCAPE_HEX | CONV_SKIP_BAD, 2, Units({'a'}),
         CONV_UNESCAPE_HEX | CONV_SKIP_BAD | CONV_WAS_SKIPPED},
        {"not hexadecimal", kAscii, CH_UCS2, kAscii, "a:4g", CONV_UNESCAPE_HEX, -1, "", CONV_UNESCAPE_HEX, EILSEQ},
        {"upper case", CH_UTF8, CH_UTF8, CH_UTF8, "caf\xC3\xA9", CONV_UPPER, 5, "CAF\xC3\x89", CONV_UPPER},
        {"lower case", CH_UTF8, CH_UTF8, CH_UTF8, "CAF\xC3\x89", CONV_LOWER, 5, "caf\xC3\xA9", CONV_LOWER},
        {"forced decomposition", CH_UTF8, CH_UTF8, CH_UTF8, "\xC3\xA9", CONV_DECOMP, 3, "e\xCC\x81", CONV_DECOMP},
        {"forced composition", CH_UTF8, CH_UTF8, CH_UTF8, "e\xCC\x81", CONV_PRECOMP, 2, "\xC3\xA9", CONV_PRECOMP},
        {"nothing to convert", CH_UTF8, kAscii, kAscii, "", 0, 0, "", 0},
    };
    for (const FlagCase &c : cases) {
        char out[64];
        // The fill means bytes the conversion did not write cannot pass for expected output.
        std::memset(out, '#', sizeof out);
        // flags is copied because the call rewrites it.
        uint16_t flags = c.flags;
        errno = 0;
        const ssize_t n = convert_with_flags(c.from, c.to, c.esc, c.in.data(), c.in.size(), out, sizeof out, &flags);
        EXPECT_EQ(n, c.result) << c.what;
        EXPECT_EQ(flags, c.flagsAfter) << c.what;
        if (n >= 0) EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out) << c.what;
        else EXPECT_EQ(errno, c.error) << c.what;
    }
}

TEST(ConvertWithFlags, AnEscapeNeedsThreeBytesOfRoom) {
    char out[4];
    uint16_t flags = CONV_ESCAPE_HEX;
    const std::string in = Units({'x', '/'});
    // 'x' plus ":2f" needs 4 bytes. With only 3 the escape does not fit, and the call fails with
    // E2BIG.
    EXPECT_EQ(convert_with_flags(CH_UCS2, kAscii, kAscii, in.data(), in.size(), out, 3, &flags), -1);
    EXPECT_EQ(errno, E2BIG);
    // Reset because the failed call rewrote flags.
    flags = CONV_ESCAPE_HEX;
    EXPECT_EQ(convert_with_flags(CH_UCS2, kAscii, kAscii, in.data(), in.size(), out, 4, &flags), 4);
}

TEST(CharsetWrappers, ChangeCaseAndReturnTheSourceLengthInPlaceWhenNothingChanged) {
    char text[16] = "ABC";
    // Converting in place with nothing to change still returns the source length.
    EXPECT_EQ(utf8_strupper(text, 3, text, sizeof text), 3);
    char lower[16] = "caf\xC3\xA9";
    char upper[16] = {};
    EXPECT_EQ(utf8_strupper(lower, 5, upper, sizeof upper), 5);
    EXPECT_STREQ(upper, "CAF\xC3\x89");
    EXPECT_EQ(utf8_strlower(upper, 5, upper, sizeof upper), 5);
    EXPECT_STREQ(upper, "caf\xC3\xA9");
    char ascii[16] = "MiXed";
    EXPECT_EQ(unix_strlower(ascii, 5, ascii, sizeof ascii), 5);
    EXPECT_STREQ(ascii, "mixed");
    // In CH_MAC the byte 0x8E upper-cases to 0x83.
    EXPECT_EQ(charset_strupper(CH_MAC, "caf\x8E", 4, ascii, sizeof ascii), 4);
    EXPECT_STREQ(ascii, "CAF\x83");
}

TEST(CharsetWrappers, ConvertZeroTerminatedTextInTheCommonDirections) {
    ucs2_t *ucs2 = nullptr;
    // Four characters give 8 bytes of UCS-2, with é at index 3 as 0x00E9.
    ASSERT_EQ(charset_to_ucs2_allocate(CH_MAC, &ucs2, "Caf\x8E"), 8);
    EXPECT_EQ(ucs2[3], 0x00E9);
    char *text = nullptr;
    // Returns the bytes written without the terminator; é takes 2 of the 5.
    ASSERT_EQ(ucs2_to_charset_allocate(CH_UTF8, &text, ucs2), 5);
    EXPECT_STREQ(text, "Caf\xC3\xA9");
    std::free(text);
    char buffer[8];
    EXPECT_EQ(ucs2_to_charset(CH_MAC, ucs2, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "Caf\x8E");
    std::free(ucs2);
    ASSERT_EQ(charset_to_utf8_allocate(CH_MAC, &text, "Caf\x8E"), 5);
    EXPECT_STREQ(text, "Caf\xC3\xA9");
    std::free(text);
    ASSERT_EQ(utf8_to_charset_allocate(CH_MAC, &text, "Caf\xC3\xA9"), 4);
    EXPECT_STREQ(text, "Caf\x8E");
    std::free(text);
    char out[16];
    // é decomposes into 3 bytes, and the slash adds 1.
    EXPECT_EQ(utf8_decompose("\xC3\xA9/", out, sizeof out), 3 + 1);
    EXPECT_STREQ(out, "e\xCC\x81/");
    // Composing yields 2 bytes for é and 3 for the slash, which comes out as a 3-byte sequence.
    EXPECT_EQ(utf8_precompose("e\xCC\x81/", out, sizeof out), 2 + 3);
    EXPECT_STREQ(out, "\xC3\xA9\xEF\x80\xA2");
    // Two bytes would hold é but not its terminator, so the call fails.
    EXPECT_EQ(utf8_precompose("e\xCC\x81", out, 2), -1) << "no room for the result and its terminator";
}

// Only pairs that map to each other are in the tables. 0x0130, 0x0131, 0x017F and 0x01C5 stay
// unchanged both ways, 0x01C4 lowers to 0x01C6, and 0x0450, 0x045D, 0x0219 and 0x04ED are not
// mapped.
TEST(Ucs2Case, MapsOnlyPairsThatMapBackAndOnlyOlderCharacters) {
    struct Case {
        ucs2_t c, upper, lower;
    } cases[] = {
        {0x0061, 0x0041, 0x0061}, {0x00E9, 0x00C9, 0x00E9}, {0x00C9, 0x00C9, 0x00E9}, {0x0130, 0x0130, 0x0130},
        {0x0131, 0x0131, 0x0131}, {0x017F, 0x017F, 0x017F}, {0x01C5, 0x01C5, 0x01C5}, {0x01C4, 0x01C4, 0x01C6},
        {0x0430, 0x0410, 0x0430}, {0x0450, 0x0450, 0x0450}, {0x045D, 0x045D, 0x045D}, {0x0219, 0x0219, 0x0219},
        {0x04ED, 0x04ED, 0x04ED}, {0x24D0, 0x24B6, 0x24D0}, {0x24B6, 0x24B6, 0x24D0}, {0xFF41, 0xFF21, 0xFF41},
        {0x2170, 0x2160, 0x2170}, {0x0031, 0x0031, 0x0031}, {0x3042, 0x3042, 0x3042},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toupper_w(c.c), c.upper) << std::hex << c.c;
        EXPECT_EQ(tolower_w(c.c), c.lower) << std::hex << c.c;
        // isupper_w and islower_w follow from the mappings, so '1' and 0x3042 count as both.
        EXPECT_EQ(isupper_w(c.c), c.c == c.upper) << std::hex << c.c;
        EXPECT_EQ(islower_w(c.c), c.c == c.lower) << std::hex << c.c;
    }
}

TEST(Ucs2String, SearchesComparesAndCopies) {
    ucs2_t hello[] = {'H', 'e', 'l', 'l', 'o', 0};
    const ucs2_t ll[] = {'l', 'l', 0}, LL[] = {'L', 'L', 0}, empty[] = {0};
    const ucs2_t hella[] = {'H', 'e', 'l', 'l', 'a', 0}, HELLO[] = {'H', 'E', 'L', 'L', 'O', 0};
    EXPECT_EQ(strlen_w(hello), 5u);
    EXPECT_EQ(strnlen_w(hello, 3), 3u);
    EXPECT_EQ(strchr_w(hello, 'l'), hello + 2);
    // Searching for 0 finds the terminator.
    EXPECT_EQ(strchr_w(hello, 0), hello + 5);
    EXPECT_EQ(strchr_w(hello, 'z'), nullptr);
    EXPECT_EQ(strcasechr_w(hello, 'L'), hello + 2);
    EXPECT_EQ(strstr_w(hello, ll), hello + 2);
    // The search is case-sensitive, and an empty needle matches at the start.
    EXPECT_EQ(strstr_w(hello, LL), nullptr);
    EXPECT_EQ(strstr_w(hello, empty), hello);
    EXPECT_EQ(strcasestr_w(hello, LL), hello + 2);
    EXPECT_GT(strcmp_w(hello, hella), 0);
    EXPECT_EQ(strncmp_w(hello, hella, 4), 0);
    EXPECT_NE(strcmp_w(hello, HELLO), 0);
    EXPECT_EQ(strcasecmp_w(hello, HELLO), 0);
    // The first 4 units are equal ignoring case, and 'a' sorts before 'o', so the result is
    // negative.
    EXPECT_LT(strncasecmp_w(hella, HELLO, 5), 0);
    EXPECT_EQ(strncasecmp_w(hella, HELLO, 4), 0);

    ucs2_t *copy = strdup_w(hello);
    ASSERT_NE(copy, nullptr);
    // The first call changes four units; the second finds nothing to change and returns false.
    EXPECT_TRUE(strupper_w(copy));
    EXPECT_EQ(strcmp_w(copy, HELLO), 0);
    EXPECT_FALSE(strupper_w(copy));
    EXPECT_TRUE(strlower_w(copy));
    std::free(copy);

    ucs2_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), 0xEEEE);
    // ll is copied and the remaining 4 of the 6 units are zeroed, while the seventh keeps its
    // fill.
    strncpy_w(buffer, ll, 6);
    EXPECT_EQ(std::vector<ucs2_t>(buffer, buffer + 7), (std::vector<ucs2_t>{'l', 'l', 0, 0, 0, 0, 0xEEEE}));
    strcat_w(buffer, LL);
    EXPECT_EQ(strlen_w(buffer), 4u);
    // Only "He" of hello is appended, then a terminator.
    strncat_w(buffer, hello, 2);
    EXPECT_EQ(std::vector<ucs2_t>(buffer, buffer + 7), (std::vector<ucs2_t>{'l', 'l', 'L', 'L', 'H', 'e', 0}));
}

TEST(Utf8Check, MeasuresValidSequencesOnly) {
    struct Case {
        const char *text;
        int length;
    } cases[] = {
        {"a", 1},         {"\xC2\x80", 2},         {"\xDF\xBF", 2},         {"\xC1\xBF", -1},
        {"\xC2", -1},     {"\xE0\xA0\x80", 3},     {"\xE0\x9F\x80", -1},    {"\xED\xA0\x80", 3},
        {"\xEF\xBF\xBF", 3}, {"\xF0\x90\x80\x80", 4}, {"\xF0\x8F\x80\x80", -1}, {"\xF3\xBF\xBF\xBF", 4},
        {"\xF4\x8F\xBF\xBF", 4}, {"\xF4\x90\x80\x80", -1}, {"\xF5\x80\x80\x80", -1}, {"\x80", -1},
    };
    // C1 and a lone C2 fail, and E0 9F is overlong. ED A0 80, an encoded surrogate, is accepted.
    // F4 90 is beyond the range, and F5 and a lone 80 are not lead bytes.
    for (const Case &c : cases) EXPECT_EQ(utf8_charlen(c.text), c.length) << c.text;
    // Six characters: C, a, f, é, a space and one 4-byte sequence.
    EXPECT_EQ(utf8_strlen_validate("Caf\xC3\xA9 \xF0\x9F\x98\x80"), 6);
    EXPECT_EQ(utf8_strlen_validate(""), 0);
    // A lead byte missing its continuation fails the whole string.
    EXPECT_EQ(utf8_strlen_validate("ok\xC3"), -1);
}

} // namespace
