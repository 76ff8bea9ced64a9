// The character-set layer: the built-in sets, the slots, conversions with
// their normalisation, the generated tables and the codepage modules.
#include "charset/charset.h"
#include "charset/charset_internal.h"

#include "board_test.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <syslog.h>
#include <unicode/unistr.h>
#include <vector>

namespace {

using boardtest::SyslogClear;
using boardtest::SyslogMessages;
using testing::Contains;

// Slot numbers of the default table.
constexpr charset_t kUtf8Mac = 4, kMacRoman = 5, kJpn = 13, kRus = 16;

std::string Units(std::initializer_list<ucs2_t> units) {
    std::string bytes(units.size() * 2, '\0');
    size_t i = 0;
    for (ucs2_t u : units) {
        std::memcpy(&bytes[i], &u, 2);
        i += 2;
    }
    return bytes;
}

// Apple's Mac OS Roman mapping, byte by byte, read from the reference file
// (Python's codec mac_roman, written out by
//   python3 -c 'for b in range(256): print("%02X %04X" % (b, ord(bytes([b]).decode("mac_roman"))))'
// ), with this layer's variant entries: 0xDB the currency sign and 0xBD the
// ohm sign. Empty when the file does not list every byte in order.
std::vector<ucs2_t> MacRomanReference() {
    std::ifstream reference(MAC_ROMAN_REFERENCE);
    std::vector<ucs2_t> units;
    for (unsigned byte = 0, unit = 0; reference >> std::hex >> byte >> unit;) {
        if (byte != units.size()) return {};
        units.push_back(static_cast<ucs2_t>(unit));
    }
    if (units.size() != 256) return {};
    units[0xDB] = 0x00A4;
    units[0xBD] = 0x2126;
    return units;
}

// The UTF-8 of one unit, by ICU.
std::string Utf8Of(ucs2_t unit) {
    std::string utf8;
    return icu::UnicodeString(static_cast<UChar32>(unit)).toUTF8String(utf8);
}

// convert_string into a generous buffer; nullopt on failure.
std::optional<std::string> Convert(charset_t from, charset_t to, const std::string &in, size_t size = 4096) {
    std::string out(size, '\xEE');
    ssize_t n = convert_string(from, to, in.data(), in.size(), out.data(), out.size());
    if (n < 0) return std::nullopt;
    return out.substr(0, static_cast<size_t>(n));
}

TEST(CharsetSlots, NameTheDefaultSetsAndResolveTheEnvironmentOnce) {
    EXPECT_STREQ(cs_name_of(CH_UCS2), "UCS-2");
    EXPECT_STREQ(cs_name_of(CH_UTF8), "UTF8");
    EXPECT_STREQ(cs_name_of(CH_MAC), "MAC_ROMAN");
    // "LOCALE": the board's C locale reports a codeset that is no registered
    // set, so ASCII it is.
    EXPECT_STREQ(cs_name_of(CH_UNIX), "ASCII");
    EXPECT_STREQ(cs_name_of(kUtf8Mac), "UTF8-MAC");
    EXPECT_STREQ(cs_name_of(kJpn), "jpn");
    EXPECT_STREQ(cs_name_of(24), "trk");
    EXPECT_STREQ(cs_name_of(25), "ASCII");
    setenv("ATALK_MAC_CHARSET", "jpn", 1);
    EXPECT_STREQ(cs_name_of(CH_MAC), "MAC_ROMAN") << "read once";
    unsetenv("ATALK_MAC_CHARSET");
}

TEST(CharsetSlots, AddFindsPresentNamesAndRefusesNewOnesWhenTheTableIsFull) {
    EXPECT_EQ(cs_add("UTF8"), 1);
    EXPECT_EQ(cs_add("utf8-mac"), kUtf8Mac);
    SyslogClear();
    EXPECT_EQ(cs_add("EBCDIC"), -1);
    EXPECT_THAT(SyslogMessages(LOG_DEBUG),
                Contains("Adding charset EBCDIC failed, too many charsets (max. 25 allowed)"));
}

TEST(CharsetRegistry, RefusesDuplicatesAndFindsWithoutRegardToCase) {
    cs_iconv_t cd = cs_iconv_open("UCS-2", "ASCII"); // registers the built-ins
    ASSERT_NE(cd, kCsIconvFailed);
    EXPECT_EQ(cs_iconv_close(cd), 0);
    EXPECT_EQ(cs_find("mac_roman"), &zonelist::gCharsetMacRoman);
    EXPECT_EQ(cs_find("nonesuch"), nullptr);
    static CharsetOps duplicate = {"ascii", 0, nullptr, nullptr, 0, nullptr, nullptr};
    SyslogClear();
    EXPECT_EQ(cs_register(&duplicate), -2);
    EXPECT_THAT(SyslogMessages(LOG_DEBUG), Contains("Duplicate charset ascii, not registering"));
    EXPECT_EQ(cs_register(nullptr), -1);
    errno = 0;
    EXPECT_EQ(cs_iconv_open("UCS-2", "nonesuch"), kCsIconvFailed);
    EXPECT_EQ(errno, EINVAL);
}

TEST(CharsetMacRoman, MapsEveryByteAndBackWithTheVariantEntries) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    auto ucs2 = Convert(kMacRoman, CH_UCS2, all);
    ASSERT_TRUE(ucs2);
    ASSERT_EQ(ucs2->size(), 512u);
    auto unit = [&](int b) {
        ucs2_t u;
        std::memcpy(&u, ucs2->data() + 2 * b, 2);
        return u;
    };
    EXPECT_EQ(unit(0x41), 0x41);
    EXPECT_EQ(unit(0x8E), 0x00E9);
    EXPECT_EQ(unit(0xDB), 0x00A4);
    EXPECT_EQ(unit(0xBD), 0x2126);
    EXPECT_EQ(unit(0xF0), 0xF8FF);
    EXPECT_EQ(unit(0xC6), 0x2206); // INCREMENT (glibc's charmap has U+0394 here)
    // Every other byte as Apple's mapping has it.
    const std::vector<ucs2_t> reference = MacRomanReference();
    ASSERT_EQ(reference.size(), 256u) << MAC_ROMAN_REFERENCE;
    for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(unit(byte), reference[byte]) << std::hex << "byte 0x" << byte;
    EXPECT_EQ(Convert(CH_UCS2, kMacRoman, *ucs2), all);
    errno = 0;
    EXPECT_FALSE(Convert(CH_UCS2, kMacRoman, Units({0x20AC})));
}

TEST(CharsetMacRoman, ConvertsToUtf8AndFailsToAsciiWithTheReasonLogged) {
    EXPECT_EQ(Convert(CH_MAC, CH_UTF8, "Caf\x8E"), "Caf\xC3\xA9");
    SyslogClear();
    EXPECT_FALSE(Convert(CH_MAC, CH_UNIX, "Caf\x8E"));
    EXPECT_THAT(SyslogMessages(LOG_DEBUG), Contains("Conversion error: Illegal multibyte sequence"));
    EXPECT_THAT(SyslogMessages(LOG_ERR), Contains("Conversion failed (CH_UCS2 to ASCII):Invalid or incomplete multibyte or wide character"));
}

// Mac Roman to UTF-8 (the conversion zonelist makes of every zone name)
// against the reference mapping, encoded by ICU: every byte alone, all of
// them in one piece, and a piece of the largest size the UCS-2 buffer takes.
TEST(CharsetMacRoman, ConvertsToUtf8AsTheReferenceMappingHasIt) {
    const std::vector<ucs2_t> reference = MacRomanReference();
    ASSERT_EQ(reference.size(), 256u) << MAC_ROMAN_REFERENCE;
    std::string all, allUtf8;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string in(1, static_cast<char>(byte));
        EXPECT_EQ(Convert(kMacRoman, CH_UTF8, in), Utf8Of(reference[byte])) << std::hex << "byte 0x" << byte;
        all += in;
        allUtf8 += Utf8Of(reference[byte]);
    }
    EXPECT_EQ(Convert(kMacRoman, CH_UTF8, all), allUtf8);
    std::string piece(4095, '\0'), pieceUtf8;
    unsigned seed = 6;
    for (char &c : piece) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
        pieceUtf8 += Utf8Of(reference[static_cast<unsigned char>(c)]);
    }
    EXPECT_EQ(Convert(kMacRoman, CH_UTF8, piece, 3 * piece.size() + 1), pieceUtf8);
}

// Mac Roman to UTF-8 into every destination size from none to more than
// the result: whole characters are written while they fit, the terminator
// only where there is room, and nothing else is touched.
TEST(CharsetMacRoman, ConvertsToUtf8IntoEveryDestinationSize) {
    const std::vector<ucs2_t> reference = MacRomanReference();
    ASSERT_EQ(reference.size(), 256u) << MAC_ROMAN_REFERENCE;
    // One, two and three UTF-8 bytes: "a", e acute, the ohm sign, "z",
    // the currency sign, the Apple logo.
    const std::string in = "a\x8E\xBDz\xDB\xF0";
    std::string utf8;
    std::vector<size_t> ends; // where each character's bytes end
    for (char c : in) {
        utf8 += Utf8Of(reference[static_cast<unsigned char>(c)]);
        ends.push_back(utf8.size());
    }
    ASSERT_EQ(utf8.size(), 12u);
    constexpr unsigned char kUntouched = 0xEE;
    for (size_t size = 0; size <= utf8.size() + 2; ++size) {
        std::vector<unsigned char> dest(size + 4, kUntouched);
        SyslogClear();
        const ssize_t n = convert_string(kMacRoman, CH_UTF8, in.data(), in.size(), dest.data(), size);
        std::string written;
        if (size >= utf8.size()) {
            EXPECT_EQ(n, static_cast<ssize_t>(utf8.size())) << size << " bytes";
            written = utf8;
            if (size > utf8.size()) written += '\0';
        } else {
            EXPECT_EQ(n, -1) << size << " bytes";
            EXPECT_THAT(SyslogMessages(LOG_DEBUG), Contains("short utf8 write")) << size << " bytes";
            size_t fits = 0;
            for (size_t end : ends)
                if (end <= size) fits = end;
            written = utf8.substr(0, fits);
        }
        std::string expected = written + std::string(dest.size() - written.size(), static_cast<char>(kUntouched));
        EXPECT_EQ(std::string(dest.begin(), dest.end()), expected) << size << " bytes";
    }
}

TEST(CharsetNormalisation, ComposesFromTheDecomposedSetAndDecomposesIntoIt) {
    EXPECT_EQ(Convert(kUtf8Mac, CH_UTF8, "e\xCC\x81/x"), "\xC3\xA9\xEF\x80\xA2x");
    EXPECT_EQ(Convert(CH_UTF8, kUtf8Mac, "\xC3\xA9\xEF\x80\xA2x"), "e\xCC\x81/x");
    // Composed characters are not composed again with a following mark.
    EXPECT_EQ(Convert(kUtf8Mac, CH_UTF8, "e\xCC\x81\xCC\x81"), "\xC3\xA9\xCC\x81");
}

TEST(CharsetNormalisation, DecompositionLeavesTheExcludedRangesAlone) {
    struct Case {
        ucs2_t in;
        std::vector<ucs2_t> out;
    } cases[] = {
        {0x00E9, {0x0065, 0x0301}},
        {0x2126, {0x2126}}, // a one-character decomposition is not in the table
        {0x2260, {0x2260}}, // U+2000-U+2FFF are copied
        {0x1E69, {0x1E63, 0x0307}}, // one level deep
        {0xF022, {0x002F}},
        {0x0041, {0x0041}},
    };
    for (const Case &c : cases) {
        ucs2_t out[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        size_t size = sizeof out;
        ASSERT_EQ(ucs2_decompose(&c.in, 2, out, &size), static_cast<ssize_t>(2 * c.out.size())) << std::hex << c.in;
        EXPECT_EQ(std::vector<ucs2_t>(out, out + c.out.size()), c.out) << std::hex << c.in;
        EXPECT_EQ(out[c.out.size()], 0) << "terminated";
    }
}

TEST(CharsetNormalisation, RejectsEmptyOddAndOversizedInputAndReportsAFullOutput) {
    const ucs2_t in[3] = {0x0065, 0x0301, 0x0041};
    ucs2_t out[8];
    size_t size = sizeof out;
    EXPECT_EQ(ucs2_precompose(in, 0, out, &size), -1);
    EXPECT_EQ(ucs2_precompose(in, 3, out, &size), -1);
    EXPECT_EQ(ucs2_decompose(in, 5, out, &size), -1);
    size = 4;
    EXPECT_EQ(ucs2_precompose(in, 6, out, &size), -1) << "input larger than the output";
    size = 4; // room for one unit and its terminator: "e" + mark composes
    EXPECT_EQ(ucs2_precompose(in, 4, out, &size), 2);
    EXPECT_EQ(out[0], 0x00E9);
    size = 4;
    errno = 0;
    EXPECT_EQ(ucs2_precompose(in, 6, out, &size), -1);
    size = 4;
    const ucs2_t e = 0x00E9;
    errno = 0;
    size = 2;
    EXPECT_EQ(ucs2_decompose(&e, 2, out, &size), -1);
    EXPECT_EQ(errno, E2BIG);
}

TEST(CharsetNormalisation, TerminateOnlyWhereTheOutputHasRoom) {
    // Outputs of odd size: the units fill all but one byte, which cannot
    // hold a terminator. Each output is an exact heap block (the sanitizers
    // see a write past it) and a block with guard bytes behind it.
    const ucs2_t units[2] = {0x0041, 0x0042};
    for (auto *normalise : {&ucs2_precompose, &ucs2_decompose}) {
        for (size_t count : {size_t{1}, size_t{2}}) {
            const size_t inlen = 2 * count, outlen = inlen + 1;
            const std::string what = std::string(normalise == &ucs2_precompose ? "pre" : "de") + "compose, " +
                                     std::to_string(outlen) + " bytes";
            std::unique_ptr<unsigned char[]> exact(new unsigned char[outlen]);
            size_t size = outlen;
            EXPECT_EQ(normalise(units, inlen, reinterpret_cast<ucs2_t *>(exact.get()), &size),
                      static_cast<ssize_t>(inlen))
                << what;
            std::vector<unsigned char> guarded(outlen + 2, 0xAA);
            size = outlen;
            EXPECT_EQ(normalise(units, inlen, reinterpret_cast<ucs2_t *>(guarded.data()), &size),
                      static_cast<ssize_t>(inlen))
                << what;
            EXPECT_EQ(size, inlen) << what;
            EXPECT_EQ(std::memcmp(guarded.data(), units, inlen), 0) << what;
            EXPECT_EQ(guarded[outlen], 0xAA) << what << ": written past the output";
        }
        // With room for it, the terminator is written.
        ucs2_t out[3] = {0xEEEE, 0xEEEE, 0xEEEE};
        size_t size = sizeof out;
        ASSERT_EQ(normalise(units, 4, out, &size), 4);
        EXPECT_EQ(out[2], 0);
    }
}

TEST(CharsetCompositionTable, HoldsEveryPairInBothOrdersAndComposesItBack) {
    using zonelist::kCompositionCount;
    using zonelist::kCompositionsByComposed;
    using zonelist::kCompositionsByPair;
    for (size_t i = 1; i < kCompositionCount; ++i) {
        const auto &a = kCompositionsByPair[i - 1], &b = kCompositionsByPair[i];
        ASSERT_TRUE(a.base < b.base || (a.base == b.base && a.mark < b.mark)) << i;
        ASSERT_LT(kCompositionsByComposed[i - 1].composed, kCompositionsByComposed[i].composed) << i;
    }
    // Spot checks: a Latin letter, a composition exclusion, and what Unicode
    // 3.1 did not have yet.
    auto has = [](ucs2_t composed) {
        for (auto &c : kCompositionsByComposed)
            if (c.composed == composed) return true;
        return false;
    };
    EXPECT_TRUE(has(0x00E9));
    EXPECT_TRUE(has(0x0958));
    EXPECT_FALSE(has(0x2ADC));
    EXPECT_FALSE(has(0xAC00)); // Hangul
    for (const auto &c : kCompositionsByPair) {
        const ucs2_t pair[2] = {c.base, c.mark};
        ucs2_t out[4];
        size_t size = sizeof out;
        ASSERT_GE(ucs2_decompose(&c.composed, 2, out, &size), 0);
        if (c.composed < 0x2000 || (c.composed > 0x2FFF && (c.composed < 0xFE30 || c.composed > 0xFE4F))) {
            ASSERT_EQ(out[0], c.base);
            ASSERT_EQ(out[1], c.mark);
        }
        if (c.mark <= 0x02FF || c.base == 0x002F) continue;
        size = sizeof out;
        ASSERT_EQ(ucs2_precompose(pair, 4, out, &size), 2) << std::hex << c.composed;
        ASSERT_EQ(out[0], c.composed) << std::hex << c.composed;
    }
}

TEST(CharsetUtf8, PullsOneToThreeByteSequencesAndRefusesOthers) {
    EXPECT_EQ(Convert(CH_UTF8, CH_UCS2, "a\xC3\xA9\xE2\x82\xAC"), Units({0x61, 0xE9, 0x20AC}));
    struct Bad {
        std::string in;
        bool logged;
    } cases[] = {
        {"\xF0\x9F\x98\x80", false}, // four-byte lead
        {"\x80", false},             // continuation byte as lead
        {"a\xE2\x82", true},         // three-byte sequence cut short
        {"\xC3", true},              // two-byte sequence cut short
    };
    for (const Bad &c : cases) {
        SyslogClear();
        EXPECT_FALSE(Convert(CH_UTF8, CH_UCS2, c.in));
        EXPECT_EQ(SyslogMessages(LOG_DEBUG).size() > 0 &&
                      SyslogMessages(LOG_DEBUG)[0] == "short utf8 char",
                  c.logged);
        EXPECT_THAT(SyslogMessages(LOG_DEBUG), Contains("Conversion error: Incomplete multibyte sequence"));
    }
}

TEST(CharsetUtf8, PushesUnitsAndRefusesAnOddByteOrAFullOutput) {
    EXPECT_EQ(Convert(CH_UCS2, CH_UTF8, Units({0x61, 0xE9, 0x20AC, 0xD800})), "a\xC3\xA9\xE2\x82\xAC\xED\xA0\x80");
    EXPECT_FALSE(Convert(CH_UCS2, CH_UTF8, Units({0x61}) + "x"));
    SyslogClear();
    std::string out(2, '\0');
    EXPECT_EQ(convert_string(CH_UCS2, CH_UTF8, Units({0x20AC}).data(), 2, out.data(), out.size()), -1);
    EXPECT_THAT(SyslogMessages(LOG_DEBUG), Contains("short utf8 write"));
}

TEST(CharsetConvert, TerminatesWhereThereIsRoomAndCountsTextLengthWithItsTerminator) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(convert_string(CH_UTF8, CH_UNIX, "abc", 3, out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(convert_string(CH_UTF8, CH_UNIX, "abc", 3, out, 3), 3);
    EXPECT_EQ(out[3], 'x') << "no room for the terminator";
    EXPECT_EQ(convert_string(CH_UTF8, CH_UNIX, "abc", kTextLength, out, sizeof out), 4);
    EXPECT_EQ(convert_string(CH_UTF8, CH_UNIX, "abc", 3, out, 2), -1);
    // The UCS-2 intermediate holds 8192 bytes.
    const std::string large(4097, 'a');
    std::string big(8192, '\0');
    EXPECT_EQ(convert_string(CH_MAC, CH_UTF8, large.data(), 4095, big.data(), big.size()), 4095);
    EXPECT_EQ(convert_string(CH_MAC, CH_UTF8, large.data(), large.size(), big.data(), big.size()), -1);
}

TEST(CharsetConvertAllocate, SizesTheBufferToTheResult) {
    const std::string ascii(600, 'q');
    char *out = nullptr;
    ASSERT_EQ(convert_string_allocate(CH_UTF8, CH_UCS2, ascii.data(), ascii.size(), &out), 1200);
    EXPECT_EQ(out[1200], 0);
    EXPECT_EQ(out[1201], 0);
    std::free(out);
    ASSERT_EQ(convert_string_allocate(CH_MAC, CH_UTF8, "Caf\x8E", 4, &out), 5);
    EXPECT_STREQ(out, "Caf\xC3\xA9");
    std::free(out);
    // A short text, whose result is made on the stack and copied: with both
    // bytes of its terminator.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(convert_string_allocate(CH_UTF8, CH_UCS2, "ab", 2, &out), 4);
        const char16_t expected[] = u"ab"; // UCS-2 in the host's order, terminated
        EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
        std::free(out);
    }
    // A UCS-2 result in the target set that needs more than twice the
    // source: the buffer grows until it fits.
    const std::string euros(700, '\xDB');
    ASSERT_EQ(convert_string_allocate(kMacRoman, CH_UTF8, euros.data(), euros.size(), &out), 1400);
    std::free(out);
    out = reinterpret_cast<char *>(1);
    EXPECT_EQ(convert_string_allocate(CH_MAC, CH_UNIX, "Caf\x8E", 4, &out), -1);
    EXPECT_EQ(out, nullptr);
}

TEST(CharsetCodepages, ConvertThroughTheLibrarysMacConverters) {
    // Mac Japanese (Shift-JIS based): HIRAGANA LETTER A and a half-width
    // katakana; Mac Cyrillic: CYRILLIC CAPITAL LETTER A.
    EXPECT_EQ(Convert(kJpn, CH_UTF8, "\x82\xA0\xB1"), "\xE3\x81\x82\xEF\xBD\xB1");
    EXPECT_EQ(Convert(CH_UTF8, kJpn, "\xE3\x81\x82"), "\x82\xA0");
    EXPECT_EQ(Convert(kRus, CH_UTF8, "\x80"), "\xD0\x90");
    EXPECT_EQ(Convert(6 /* enu */, CH_UTF8, "Caf\x8E"), "Caf\xC3\xA9");
}

TEST(CharsetCodepages, RefuseEmptyInputAndUnknownLanguages) {
    char in[4] = "abc", out[16];
    char *inp = in, *outp = out;
    size_t inleft = 0, outleft = sizeof out;
    EXPECT_EQ(vexa_mac_push("enu", nullptr, &inp, &inleft, &outp, &outleft), -1);
    EXPECT_EQ(vexa_mac_pull("enu", nullptr, &inp, &inleft, &outp, &outleft), -1);
    inleft = 3;
    EXPECT_EQ(vexa_mac_pull("xyz", nullptr, &inp, &inleft, &outp, &outleft), -1);
    EXPECT_EQ(vexa_mac_pull(nullptr, nullptr, &inp, &inleft, &outp, &outleft), -1);
    outleft = 0;
    EXPECT_EQ(vexa_mac_pull("enu", nullptr, &inp, &inleft, &outp, &outleft), -1);
    // An output too small for the result.
    outleft = 4;
    EXPECT_EQ(vexa_mac_pull("enu", nullptr, &inp, &inleft, &outp, &outleft), -1);
    outleft = 8;
    EXPECT_EQ(vexa_mac_pull("enu", nullptr, &inp, &inleft, &outp, &outleft), 6);
    EXPECT_EQ(inleft, 0u);
    EXPECT_EQ(outleft, 2u);
}

TEST(CharsetLog, EscapesControlCharactersAndMapsLevelsToPriorities) {
    SyslogClear();
    zonelist::log_entry(5, 0, "a\tb\nc\rd%s", "\a\b\v\f");
    zonelist::log_entry(25, 0, "warning");
    zonelist::log_entry(35, 0, "notice");
    zonelist::log_entry(45, 0, "info");
    EXPECT_THAT(SyslogMessages(LOG_ERR), Contains("a\\tb\\nc\\rd\\a\\b\\v\\f"));
    EXPECT_THAT(SyslogMessages(LOG_WARNING), Contains("warning"));
    EXPECT_THAT(SyslogMessages(LOG_NOTICE), Contains("notice"));
    EXPECT_THAT(SyslogMessages(LOG_INFO), Contains("info"));
}

} // namespace
