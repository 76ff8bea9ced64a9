// Unicode text helpers: case-insensitive comparison, upper-casing, counting,
// codepage values and the appliance's converters.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

using boardtest::SyslogClear;
using boardtest::SyslogMessages;

// Hex dump of a byte string, for readable failures.
std::string Hex(const std::string &bytes) {
    // Each byte becomes two upper-case hex digits, high nibble first, so byte 0xE9 gives
    // digits[14] and digits[9], that is "E9"; an empty input gives an empty string.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        // The space goes before every byte except the first, so "a" followed by 0x1A renders as
        // "61 1A" with no leading or trailing separator.
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// ---------------------------------------------------------------------------
// Comparison

struct CaseCmpCase {
    const char *a;
    const char *b;
    // EXPECT_EQ compares exactly, so the comparison must return only -1, 0 or 1 here, not an
    // arbitrary negative or positive value.
    int expected;
};

TEST(UnicodeCaseCmp, ComparesUpperCasedFormsWithTheCollator) {
    const CaseCmpCase cases[] = {
        {"abc", "ABD", -1},
        {"ABD", "abc", 1},
        {"Hello", "hELLO", 0},
        {"straße", "STRASSE", 0},      // full upper-casing: ß becomes SS
        {"Ärger", "ärger", 0},
        {"éte", "ETE", 1},             // accents still count
        {"a\x01" "b", "AB", 0},        // controls are ignorable in collation
        {"", "", 0},
        {"", "a", -1},
        {"日本", "日本", 0},
        {"admin", "Administrator", -1},
    };
    // "admin" sorts before "Administrator" because, once both are upper-cased, the shorter string
    // is a prefix of the longer one.
    for (const CaseCmpCase &c : cases) {
        EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

// Failure is reported as -2 because -1, 0 and 1 are all ordinary comparison results.
TEST(UnicodeCaseCmp, FailsWithMinusTwo) {
    // Clearing the error code before each call makes the following check see only what this call
    // set, not a leftover from an earlier test.
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // Besides the code, the error record carries the name of the routine that failed, read back
    // through VLIBErrGetFile.
    EXPECT_STREQ(VLIBErrGetFile(), "unicode_utf8str_case_cmp");

    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp("a", nullptr), -2);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);

    // Malformed UTF-8 on either side is a conversion error, never a crash.
    VLIBErrSetCode(0);
    // A stray 0xFF on the left and a lone lead byte 0xC3 on the right both give ERR_FAILED, which
    // separates bad text from bad arguments (ERR_BAD_PARAMETERS).
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp("ab\xff", "AB"), -2);
    EXPECT_EQ(VLIBErrGet(), ERR_FAILED);
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF8StrCaseCmp("AB", "\xc3"), -2);
    EXPECT_EQ(VLIBErrGet(), ERR_FAILED);
}

TEST(UnicodeCollator, IsOpenedOnceForTheRootLocale) {
    UCollator *collator = VLIBUnicodeOpenCollator();
    ASSERT_NE(collator, nullptr);
    // A second open returns the same pointer, so the collator is created once and then served from
    // a cache.
    EXPECT_EQ(VLIBUnicodeOpenCollator(), collator);

    // The buffer is pre-filled so the checks prove GetLocale overwrites it with the empty
    // root-locale name, for a first argument of 0 and of 1 alike.
    char locale[VLIB_LOCALE_SIZE] = "garbage";
    EXPECT_EQ(VLIBUnicodeGetLocale(0, locale), 1);
    EXPECT_STREQ(locale, "");
    EXPECT_EQ(VLIBUnicodeGetLocale(1, locale), 1);
    EXPECT_STREQ(locale, "");

    VLIBErrSetCode(0);
    // A null locale buffer is rejected with -1 instead of being written.
    EXPECT_EQ(VLIBUnicodeGetLocale(0, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

// ---------------------------------------------------------------------------
// Upper-casing and counting

struct UpperCase {
    const char *source;
    const char *upper;
};

TEST(UnicodeUpper, UpperCasesWithFullCaseMapping) {
    const UpperCase cases[] = {
        {"abcd", "ABCD"},
        {"straße", "STRASSE"},          // grows by a byte
        {"ΐ", "\u0399\u0308\u0301"},    // one unit becomes three
        {"ﬃ ǆ", "FFI Ǆ"},
        {"Привет", "ПРИВЕТ"},
        {"ABC 123 日本", "ABC 123 日本"},
        {"😀x", "😀X"},
        {"", ""},
    };
    for (const UpperCase &c : cases) {
        // The "untouched" fill means the empty case passes only if a terminator is really written
        // over it.
        char dst[64] = "untouched";
        // The expected return is the byte length of the upper-cased UTF-8 without its terminator:
        // "ΐ" is 2 bytes but becomes three 2-byte characters, so 6.
        const int expected = static_cast<int>(std::string(c.upper).size());
        EXPECT_EQ(VLIBUnicodeUTF8StrUpper(c.source, dst, sizeof dst), expected) << c.source;
        EXPECT_STREQ(dst, c.upper) << c.source;
    }
}

TEST(UnicodeUpper, CopiesOnlyAResultShorterThanTheDestination) {
    // A result is copied only when its length is strictly less than the size, leaving room for the
    // terminator; otherwise the destination becomes "" but the full length is still returned, so
    // "abcd" with size 4 returns 4 and writes nothing.
    char dst[8] = "xxxxxxx";
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("abcd", dst, 4), 4);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("abcd", dst, 5), 4);
    EXPECT_STREQ(dst, "ABCD");
    // The size counts bytes of the upper-cased text, not of the source.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("ß", dst, 3), 2);
    EXPECT_STREQ(dst, "SS");
    // "ßß" upper-cases to "SSSS", 4 bytes, which does not fit a size of 4 even though the source
    // is also 4 bytes.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("ßß", dst, 4), 4);
    EXPECT_STREQ(dst, "");

    // Size 0 asks for the length only and leaves the destination alone.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("abcd", nullptr, 0), 4);
    char kept[4] = "zz";
    // The "zz" left intact shows that size 0 writes not even a terminator.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("abcd", kept, 0), 4);
    EXPECT_STREQ(kept, "zz");
}

TEST(UnicodeUpper, RejectsBadArgumentsAndMalformedText) {
    char dst[16];
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper(nullptr, dst, sizeof dst), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(VLIBErrGetFile(), "unicode_utf8str_upper");
    VLIBErrSetCode(0);
    // A negative size is rejected, while a null destination is accepted only together with size 0.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("a", dst, -1), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("a", nullptr, 4), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    VLIBErrSetCode(0);
    // E2 82 starts a three-byte sequence with its last byte missing, so conversion fails with
    // ERR_FAILED.
    EXPECT_EQ(VLIBUnicodeUTF8StrUpper("a\xe2\x82", dst, sizeof dst), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_FAILED);
}

// A heap buffer for VLIBUnicodeUTF16StrUpper, freed whatever it became.
struct Utf16Buffer {
    // Pointer and capacity are passed by address, so the function under test may replace both; the
    // destructor frees whichever pointer data holds at that point.
    explicit Utf16Buffer(int units)
        : data(static_cast<UChar *>(std::malloc(sizeof(UChar) * units))), capacity(units) {}
    ~Utf16Buffer() { std::free(data); }
    UChar *data;
    // Capacity counts UChar units, not bytes, matching the size given to malloc.
    int capacity;
};

TEST(UnicodeUTF16Upper, GrowsTheCallersBufferWhenTheResultNeedsMore) {
    const UChar abc[] = {u'a', u'b', u'c', 0};
    Utf16Buffer small(1);
    // The return is the unit count without the terminator: "abc" needs 3 units plus 1, so a
    // capacity of 1 must grow to at least 4.
    ASSERT_EQ(VLIBUnicodeUTF16StrUpper(abc, &small.data, &small.capacity), 3);
    EXPECT_GE(small.capacity, 4);
    EXPECT_EQ(std::u16string(small.data), u"ABC");

    // U+0390 upper-cases to three units: a buffer of exactly three would be
    // filled without its terminator, so it must grow as well.
    const UChar iota[] = {0x0390, 0};
    Utf16Buffer exact(3);
    ASSERT_EQ(VLIBUnicodeUTF16StrUpper(iota, &exact.data, &exact.capacity), 3);
    ASSERT_GE(exact.capacity, 4);
    EXPECT_EQ(std::u16string(exact.data), u"\u0399\u0308\u0301");

    Utf16Buffer roomy(16);
    UChar *before = roomy.data;
    // When the result fits, neither the pointer nor the capacity changes, so no new block is
    // allocated.
    EXPECT_EQ(VLIBUnicodeUTF16StrUpper(abc, &roomy.data, &roomy.capacity), 3);
    EXPECT_EQ(roomy.data, before);
    EXPECT_EQ(roomy.capacity, 16);
}

TEST(UnicodeUTF16Upper, RejectsBadArguments) {
    const UChar abc[] = {u'a', u'b', u'c', 0};
    Utf16Buffer buffer(4);
    UChar *none = nullptr;
    int zero = 0;
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF16StrUpper(nullptr, &buffer.data, &buffer.capacity), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF16StrUpper(abc, &none, &buffer.capacity), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    VLIBErrSetCode(0);
    // A capacity of zero is rejected even though the buffer pointer is valid.
    EXPECT_EQ(VLIBUnicodeUTF16StrUpper(abc, &buffer.data, &zero), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST(UnicodeCountChar, CountsCodePoints) {
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar(""), 0);
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("abc"), 3);
    // Counting is by code point, not byte or UTF-16 unit: "a€日" is 1 + 3 + 3 = 7 bytes but 3
    // characters, and each emoji is 4 bytes and two units.
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("a€日"), 3);
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("😀😀"), 2); // supplementary characters count once

    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    VLIBErrSetCode(0);
    // These three bytes have valid UTF-8 shape, yet the result is -1 with ERR_FAILED rather than a
    // count of one.
    EXPECT_EQ(VLIBUnicodeUTF8StrCountChar("\xed\xa0\x80"), -1); // an encoded surrogate
    EXPECT_EQ(VLIBErrGet(), ERR_FAILED);
}

// ---------------------------------------------------------------------------
// Codepage values

struct ParseCase {
    int type;
    const char *value;
    int expected;
};

TEST(UnicodeCodepageValue, MapsValueAndTypeToAConverterNumber) {
    const ParseCase cases[] = {
        {CODEPAGE_TYPE_MAC, "ENU", 31},
        {CODEPAGE_TYPE_WIN, "jpn", 9},
        {CODEPAGE_TYPE_DOS, "rus", 8},
        {CODEPAGE_TYPE_MAC, "utf8", 16},
        {CODEPAGE_TYPE_WIN, "utf8", 0},
        {CODEPAGE_TYPE_DOS, "enu", 2},
        {CODEPAGE_TYPE_WIN, "Ger", 15},
        {CODEPAGE_TYPE_DOS, "ger", 4},
        {CODEPAGE_TYPE_MEDIASERVICE, "ptg", 15},
        {CODEPAGE_TYPE_WIN, "cht", 12},
        {CODEPAGE_TYPE_MAC, "chs", 26},
        {CODEPAGE_TYPE_MAC, "KRN", 27},
        {CODEPAGE_TYPE_DOS, "hun", 5},
        {CODEPAGE_TYPE_WIN, "plk", 13},
        {CODEPAGE_TYPE_WIN, "trk", 17},
        {CODEPAGE_TYPE_DOS, "trk", 6},
        {CODEPAGE_TYPE_MAC, "trk", 33},
        {CODEPAGE_TYPE_MAC, "rus", 30},
    };
    for (const ParseCase &c : cases) {
        // Matching ignores case ("ENU", "Ger", "KRN"), and one value maps to a different number
        // per type: "trk" gives 17, 6 and 33, and "utf8" gives 0 for CODEPAGE_TYPE_WIN but 16 for
        // CODEPAGE_TYPE_MAC.
        EXPECT_EQ(VEXACodepageValueParse(c.type, c.value), c.expected) << c.type << " " << c.value;
    }
}

TEST(UnicodeCodepageValue, UnknownValueFailsWithoutAnErrorCode) {
    VLIBErrSetCode(0);
    // An unknown value returns -1 but leaves the error code at 0, unlike a bad type; the trailing
    // space in "enu " is not trimmed, so it also counts as unknown.
    EXPECT_EQ(VEXACodepageValueParse(CODEPAGE_TYPE_WIN, "xyz"), -1);
    EXPECT_EQ(VEXACodepageValueParse(CODEPAGE_TYPE_WIN, ""), -1);
    EXPECT_EQ(VEXACodepageValueParse(CODEPAGE_TYPE_WIN, "enu "), -1);
    EXPECT_EQ(VLIBErrGet(), 0);
}

TEST(UnicodeCodepageValue, BadTypeOrMissingValueIsLogged) {
    // Clearing the captured syslog first lets the count below be exactly the three messages from
    // this loop.
    SyslogClear();
    const ParseCase cases[] = {
        {5, "enu", -1},
        {0, "jpn", -1},
        {CODEPAGE_TYPE_MAC, nullptr, -1},
    };
    for (const ParseCase &c : cases) {
        VLIBErrSetCode(0);
        // Types 5 and 0 fall outside the accepted range, and a null value is refused whatever the
        // type.
        EXPECT_EQ(VEXACodepageValueParse(c.type, c.value), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_STREQ(VLIBErrGetFile(), "unicode_codepage_value_parse");
    }
    const std::vector<std::string> logged = SyslogMessages(LOG_ERR);
    ASSERT_EQ(logged.size(), 3u);
    // The parenthesised number is the type argument, so the third entry assumes CODEPAGE_TYPE_MAC
    // equals 3.
    const char *types[] = {"5", "0", "3"};
    for (size_t i = 0; i < logged.size(); ++i) {
        const std::string prefix = "unicode_codepage_value_parse:";
        const std::string suffix = std::string(" Bad parameter (") + types[i] + ").";
        // The length check is strict, so at least one character lies between prefix and suffix;
        // without it an empty middle would pass the digit test below, since find_first_not_of on
        // "" yields npos.
        ASSERT_GT(logged[i].size(), prefix.size() + suffix.size()) << logged[i];
        EXPECT_EQ(logged[i].substr(0, prefix.size()), prefix) << logged[i];
        EXPECT_EQ(logged[i].substr(logged[i].size() - suffix.size()), suffix) << logged[i];
        const std::string line = logged[i].substr(prefix.size(), logged[i].size() - prefix.size() - suffix.size());
        // The middle of each message must be a run of decimal digits only; its value is not
        // checked.
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << logged[i];
    }
}

TEST(UnicodeCodepageValue, EveryValueAndTypeOpensAConverter) {
    const char *values[] = {"utf8", "enu", "fre", "ger", "ita", "spn", "cht", "chs", "jpn", "krn",
                            "ptb", "rus", "dan", "nor", "sve", "nld", "plk", "ptg", "hun", "trk"};
    for (const char *value : values) {
        // The loop assumes the type constants are consecutive integers from CODEPAGE_TYPE_WIN to
        // CODEPAGE_TYPE_MEDIASERVICE.
        for (int type = CODEPAGE_TYPE_WIN; type <= CODEPAGE_TYPE_MEDIASERVICE; ++type) {
            const int number = VEXACodepageValueParse(type, value);
            ASSERT_GE(number, 0) << value << " " << type;
            // Every number the parser hands out must also open a converter, which ties the parse
            // table to the converter table.
            EXPECT_NE(VLIBUnicodeOpenConvertor(number), nullptr) << value << " " << type << ": " << number;
        }
    }
}

// ---------------------------------------------------------------------------
// Converters

TEST(UnicodeConvertor, EveryNumberOpensOnceAndStaysCached) {
    for (int number = 0; number < VLIB_CONVERTER_COUNT; ++number) {
        VLIBErrSetCode(0);
        UConverter *converter = VLIBUnicodeOpenConvertor(number);
        // On failure the error code is printed in hex next to the number that failed to open.
        ASSERT_NE(converter, nullptr) << number << " error 0x" << std::hex << VLIBErrGet();
        // A second open of the same number returns the same pointer, so each converter is cached
        // after its first use.
        EXPECT_EQ(VLIBUnicodeOpenConvertor(number), converter) << number;
    }
}

TEST(UnicodeConvertor, NumbersOutsideTheTableFail) {
    VLIBErrSetCode(0);
    // VLIB_CONVERTER_COUNT is the first number past the end of the table, so it and -1 both return
    // null.
    EXPECT_EQ(VLIBUnicodeOpenConvertor(VLIB_CONVERTER_COUNT), nullptr);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(VLIBErrGetFile(), "unicode_open_convertor");
    EXPECT_EQ(VLIBUnicodeOpenConvertor(-1), nullptr);

    char dst[16];
    VLIBErrSetCode(0);
    // Number 34 is refused by both conversion directions with ERR_BAD_PARAMETERS before any text
    // is read.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(34, "a", dst, sizeof dst), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(34, "a", dst, sizeof dst), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

struct ConversionCase {
    int number;
    const char *text;  // UTF-8
    // Both fields are NUL-terminated strings, so no case can contain a zero byte in either
    // encoding.
    const char *bytes; // in the converter's codepage
};

// Real text in the appliance's tables, both ways.
const ConversionCase kConversions[] = {
    {2, "Caf\u00e9 \u20ac5", "Caf\xE9 \x80" "5"}, // Windows 1252
    {4, "\u00e9", "\xE9"},
    {7, "\u00de\u00f0", "\xDE\xF0"},
    {15, "\u00c5ngstr\u00f6m", "\xC5ngstr\xF6m"},
    {5, "\u0151\u0142", "\xF5\xB3"},                                // Windows 1250
    {13, "\u0158\u00ed\u010d", "\xD8\xED\xE8"},
    {8, "\u041f\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"}, // Windows 1251
    {14, "\u0416", "\xC6"},
    {3, "\u03a9\u03ac", "\xD9\xDC"},                                // Windows 1253
    {16, "\u03a9", "\xD9"},
    {6, "\u015f\u0130", "\xFE\xDD"},                                // Windows 1254
    {17, "\u011f", "\xF0"},
    {9, "\u65e5\u672c\u8a9e", "\x93\xFA\x96\x7B\x8C\xEA"},          // Windows 932
    {9, "\uff71A", "\xB1" "A"},                                     // half-width katakana
    {10, "\u4e2d\u6587", "\xD6\xD0\xCE\xC4"},                       // Windows 936
    {11, "\ud55c\uad6d\uc5b4", "\xC7\xD1\xB1\xB9\xBE\xEE"},         // Windows 949
    {12, "\u4e2d\u6587", "\xA4\xA4\xA4\xE5"},                       // Windows 950
    {18, "\u00e9", "\x8E"},                                          // Mac Roman
    {31, "\u20ac \u00c5", "\xDB \x81"},
    {19, "\u03a9\u03ac", "\xBF\xC0"},                               // Mac Greek
    {22, "\u011f\u0130", "\xDB\xDC"},                               // Mac Turkish
    {24, "\u0416", "\x86"},                                         // Mac Cyrillic
    {25, "\u65e5\u672c", "\x93\xFA\x96\x7B"},                       // Mac Japanese (Shift_JIS)
    {26, "\u4e2d\u6587", "\xD6\xD0\xCE\xC4"},                       // Mac Chinese simplified (EUC-CN)
    {27, "\ud55c\uad6d\uc5b4", "\xC7\xD1\xB1\xB9\xBE\xEE"},         // Mac Korean (EUC-KR)
    {28, "\u4e2d\u6587", "\xA4\xA4\xA4\xE5"},                       // Mac Chinese traditional (Big5)
    {0, "\u65e5\u672c", "\u65e5\u672c"},                            // UTF-8 is copied
};

TEST(UnicodeConversion, ConvertsRealTextToTheCodepage) {
    // Every entry is checked in both directions, so each pair must convert exactly the same way
    // back and forth.
    for (const ConversionCase &c : kConversions) {
        char dst[64] = "untouched";
        const std::string expected = c.bytes;
        // The return is the byte count of the converted text without a terminator; comparing Hex
        // dumps shows exactly which byte differs.
        EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(c.number, c.text, dst, sizeof dst), static_cast<int>(expected.size()))
            << c.number << " " << c.text;
        EXPECT_EQ(Hex(dst), Hex(expected)) << c.number << " " << c.text;
    }
}

TEST(UnicodeConversion, ConvertsRealTextBackToUTF8) {
    for (const ConversionCase &c : kConversions) {
        const std::string source = c.bytes;
        std::vector<char> dst(6 * source.size() + 1, 'x'); // what the zone lister passes
        const std::string expected = c.text;
        EXPECT_EQ(VLIBUnicodeStrCPToUTF8(c.number, c.bytes, dst.data(), static_cast<int>(dst.size())),
                  static_cast<int>(expected.size()))
            << c.number << " " << Hex(source);
        EXPECT_EQ(std::string(dst.data()), expected) << c.number << " " << Hex(source);
    }
}

TEST(UnicodeConversion, ToCodepageKeepsTheCopyRule) {
    char dst[8] = "xxxxxxx";
    // Number 0 copies; 3 bytes do not fit a size of 3.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(0, "abc", dst, 3), 3);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(0, "abc", dst, 4), 3);
    EXPECT_STREQ(dst, "abc");

    // The converted length decides, not the source length (9 bytes of UTF-8).
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(9, "\u65e5\u672c\u8a9e", dst, 6), 6);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(9, "\u65e5\u672c\u8a9e", dst, 7), 6);
    EXPECT_EQ(Hex(dst), "93 FA 96 7B 8C EA");

    // Size 0 is a length query.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(9, "\u65e5\u672c\u8a9e", nullptr, 0), 6);
    // Empty input writes an empty string and returns 0 rather than failing.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(4, "", dst, sizeof dst), 0);
    EXPECT_STREQ(dst, "");
}

TEST(UnicodeConversion, ToCodepageSubstitutesWhatTheCodepageLacks) {
    char dst[16];
    // A character the codepage lacks is replaced by one substitute byte, which differs by
    // converter: 0x1A for number 4, '?' for number 18.
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(4, "a\u65e5b", dst, sizeof dst), 3);
    EXPECT_EQ(Hex(dst), "61 1A 62");
    EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(18, "\u0416", dst, sizeof dst), 1);
    EXPECT_STREQ(dst, "?");
}

TEST(UnicodeConversion, ToUTF16WritesAByteOrderMark) {
    // The byte order mark makes the text longer than two bytes per unit.
    char dst[16];
    ASSERT_EQ(VLIBUnicodeStrUTF8ToCP(1, "A", dst, sizeof dst), 4);
    // The string is built with an explicit length of 4 because the output contains zero bytes that
    // would end a C string early.
    const std::string bytes(dst, 4);
    // Either byte order is accepted, as long as the mark comes before the two bytes of 'A'.
    EXPECT_TRUE(Hex(bytes) == "FE FF 00 41" || Hex(bytes) == "FF FE 41 00") << Hex(bytes);
}

TEST(UnicodeConversion, ToCodepageRejectsBadArgumentsAndMalformedText) {
    char dst[16];
    struct {
        int number;
        const char *src;
        char *dst;
        int size;
        int code;
    } cases[] = {
        {4, nullptr, dst, 16, ERR_BAD_PARAMETERS},
        {4, "a", dst, -1, ERR_BAD_PARAMETERS},
        {4, "a", nullptr, 16, ERR_BAD_PARAMETERS},
        {0, nullptr, dst, 16, ERR_BAD_PARAMETERS},
        {4, "caf\xc3", dst, 16, ERR_FAILED},
        {9, "\xff\xfe", dst, 16, ERR_FAILED},
    };
    for (const auto &c : cases) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBUnicodeStrUTF8ToCP(c.number, c.src, c.dst, c.size), -1) << c.number;
        EXPECT_EQ(VLIBErrGet(), c.code) << c.number;
        // Every rejection here, argument or text, is recorded under the same routine name.
        EXPECT_STREQ(VLIBErrGetFile(), "unicode_str_utf8to_cp");
    }
}

TEST(UnicodeConversion, ToUTF8KeepsTheCopyRule) {
    char dst[8] = "xxxxxxx";
    // Conversion back to UTF-8 keeps the same rule: 3 bytes need a size of at least 4.
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(0, "abc", dst, 3), 3);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(0, "abc", dst, 4), 3);
    EXPECT_STREQ(dst, "abc");

    // Two bytes of half-width katakana become six bytes of UTF-8.
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(9, "\xB1\xB2", dst, 6), 6);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(9, "\xB1\xB2", nullptr, 0), 6);
    char wide[13];
    // A 13-byte buffer holds the 6 bytes plus terminator, so this call writes the text.
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(9, "\xB1\xB2", wide, sizeof wide), 6);
    EXPECT_STREQ(wide, "\uff71\uff72");
}

TEST(UnicodeConversion, ToUTF8SubstitutesBrokenSequencesAndKeepsNoState) {
    char dst[32];
    // A lead byte at the end of the text stands for nothing.
    const int length = VLIBUnicodeStrCPToUTF8(9, "A\x93", dst, sizeof dst);
    ASSERT_GT(length, 1);
    EXPECT_EQ(dst[0], 'A');
    EXPECT_EQ(std::string(dst).find('\x93'), std::string::npos);
    // ... and is not joined with the start of the next call.
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(9, "\x96\x7B", dst, sizeof dst), 3);
    EXPECT_STREQ(dst, "\u672c");

    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(9, nullptr, dst, sizeof dst), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(VLIBErrGetFile(), "unicode_str_cp_to_utf8");
    VLIBErrSetCode(0);
    // A null destination with a positive size is rejected with ERR_BAD_PARAMETERS.
    EXPECT_EQ(VLIBUnicodeStrCPToUTF8(9, "A", nullptr, 4), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

} // namespace
