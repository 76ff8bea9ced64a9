// String helpers: join, trim, replace, split, colon escaping, growable
// buffers and one-line Base64.
#include "allocation_limit.h"
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <syslog.h>
#include <vector>

namespace {

using boardtest::AllocationLimit;
using boardtest::kSanitized;

using Texts = std::vector<std::string>;

// Owns one SzList made by PslVLIBSzListAlloc(0) and frees it in the destructor. Copying is deleted
// so the list is freed exactly once. Tests pass &list.p, so the function under test works on the
// pointer itself, and the destructor frees whatever it points to at the end.
struct List {
    SzList *p = nullptr;
    List() : p(PslVLIBSzListAlloc(0)) {}
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() { VLIBSzListFree(p); }
};

// Copies the items into std::string values in list order. A null list gives an empty vector, so a
// list that was never created compares equal to {}.
Texts Items(const SzList *psl) {
    Texts items;
    for (int i = 0; psl && i < psl->nItem; ++i) items.push_back(SzVLIBSzListGet(psl, i));
    return items;
}

// Checks both parts of the library's last-error state: the numeric code and the module name stored
// with it. Callers reset the code with VLIBErrSetCode(0) beforehand, so an error left by an
// earlier call cannot satisfy the check.
void ExpectError(int code, const char *module) {
    EXPECT_EQ(VLIBErrGet(), code);
    EXPECT_STREQ(VLIBErrGetFile(), module);
}

// True when line is "<module>:<line number> <text>".
bool IsModuleLine(const std::string &line, const std::string &module, const std::string &text) {
    const std::string prefix = module + ":";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    size_t at = prefix.size();
    // digits marks where the number should start, so "at > digits" proves at least one digit was
    // read. For module "string_join", the line "string_join: Out of memory!!" fails because no
    // digit follows the colon.
    const size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // From the first non-digit to the end, the line must equal exactly one space plus text. A line
    // with extra trailing words, or with no space, is rejected.
    return at > digits && line.compare(at, std::string::npos, " " + text) == 0;
}

// The error-priority log lines since the last SyslogClear(): exactly these
// texts, in order, each after "<module>:<line> ".
void ExpectErrorLog(const std::string &module, const std::vector<std::string> &texts) {
    // Only LOG_ERR lines are gathered. The count check is fatal and comes first, so the loop never
    // reads texts past its end. On a mismatch, the last captured line is printed to show what was
    // logged instead.
    const auto lines = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(lines.size(), texts.size()) << (lines.empty() ? "" : lines.back());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(IsModuleLine(lines[i], module, texts[i])) << lines[i];
}

// ---------------------------------------------------------------- join

TEST(StrJoin, JoinsTheNonNullElementsIntoANewBuffer) {
    // Worked sizes for the rows below. Null elements are skipped, so {"a", nullptr, "b"} with ","
    // is 2 letters plus 2 separators = 4. {"", "x", ""} with "--" is 1 + 3*2 = 7. With an empty
    // separator nothing leaves room for the terminator, so "abc" needs 3 + 1 = 4.
    struct Case {
        std::vector<const char *> array;
        const char *separator;
        const char *joined;
        int size; // allocated: lengths plus one separator each
    } cases[] = {
        {{"a", nullptr, "b"}, ",", "a,b", 4},
        {{"one"}, ", ", "one", 5},
        {{"", "x", ""}, "--", "--x--", 7},
        {{"a", "b", "c"}, "", "abc", 4}, // no separator: one more byte
        {{nullptr, "only"}, ":", "only", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.joined);
        char *out = nullptr;
        int size = 0;
        // Out starts null with size 0, so the function must allocate. The new buffer belongs to
        // the caller, hence the std::free at the end of each round.
        ASSERT_EQ(VLIBStrJoin(c.array.data(), int(c.array.size()), c.separator, &out, &size), 0);
        EXPECT_STREQ(out, c.joined);
        EXPECT_EQ(size, c.size);
        std::free(out);
    }
}

TEST(StrJoin, ReusesALargeEnoughBufferAndGrowsASmallOne) {
    const char *array[] = {"alpha", "beta"};
    char *out = static_cast<char *>(std::malloc(64));
    // Filling with 'x' lets the out[63] check prove that all 64 recorded bytes were zeroed, not
    // just the byte after "alpha+beta".
    std::memset(out, 'x', 64);
    int size = 64;
    char *const original = out;
    ASSERT_EQ(VLIBStrJoin(array, 2, "+", &out, &size), 0);
    // The join needs 5 + 1 + 4 + 1 = 11 bytes, and 64 recorded bytes are enough. So the same
    // pointer and the same recorded size must come back.
    EXPECT_EQ(out, original);
    EXPECT_EQ(size, 64);
    EXPECT_STREQ(out, "alpha+beta");
    EXPECT_EQ(out[63], '\0'); // the whole buffer was cleared

    // Recording only 4 bytes forces the growth path. The size becomes exactly the 11 needed and
    // the pointer may move, so only the final value of out is freed.
    size = 4; // as if only 4 bytes were recorded
    ASSERT_EQ(VLIBStrJoin(array, 2, "+", &out, &size), 0);
    EXPECT_EQ(size, 11);
    EXPECT_STREQ(out, "alpha+beta");
    std::free(out);
}

// Each row breaks one precondition. These are a null array, a count of 0 or below, a null
// separator, a null out pointer, or a caller buffer with a recorded size of 0 or below. Two more
// rows give arrays whose joined text would be empty. Every row yields -1, ERR_BAD_PARAMETERS and
// an unchanged out; only the log text differs.
TEST(StrJoin, RefusesBadArgumentsAndEmptyInputWithALogLine) {
    const char *array[] = {"a"};
    const char *nothing[] = {nullptr, nullptr};
    const char *empties[] = {"", ""};
    // Stands for a buffer the caller already owns but reports with an impossible size. The
    // function must not take it over, so it is freed once after the loop.
    char *buffer = static_cast<char *>(std::malloc(8));
    struct Case {
        const char *const *array;
        int count;
        const char *separator;
        bool nullOut;
        char *given;
        int size;
        const char *log;
    } cases[] = {
        {nullptr, 1, ",", false, nullptr, 0, "Bad parameters!!"},
        {array, 0, ",", false, nullptr, 0, "Bad parameters!!"},
        {array, -1, ",", false, nullptr, 0, "Bad parameters!!"},
        {array, 1, nullptr, false, nullptr, 0, "Bad parameters!!"},
        {array, 1, ",", true, nullptr, 0, "Bad parameters!!"},
        {array, 1, ",", false, buffer, 0, "Bad parameters!!"},
        {array, 1, ",", false, buffer, -3, "Bad parameters!!"},
        {nothing, 2, ",", false, nullptr, 0, "The input array is empty!!"},
        {empties, 2, "", false, nullptr, 0, "The input array is empty!!"},
    };
    for (const auto &c : cases) {
        // The log and the error code are cleared per case, so each case's single expected log line
        // and error belong to that case alone.
        boardtest::SyslogClear();
        VLIBErrSetCode(0);
        char *out = c.given;
        int size = c.size;
        EXPECT_EQ(VLIBStrJoin(c.array, c.count, c.separator, c.nullOut ? nullptr : &out, &size), -1);
        ExpectError(ERR_BAD_PARAMETERS, "string_join");
        EXPECT_EQ(out, c.given);
        ExpectErrorLog("string_join", {c.log});
    }
    std::free(buffer);
}

TEST(StrJoin, AFailedAllocationKeepsTheCallersBufferAndLogs) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator does not fail softly";
    // The 200 << 20 byte string is allocated before the limit exists. Only the join's own buffer
    // of about that size then meets the 16 << 20 limit. The 8-byte caller buffer is far too small,
    // so the function has to try to grow it.
    std::string big(200 << 20, 'b');
    const char *array[] = {big.c_str()};
    char *out = static_cast<char *>(std::malloc(8));
    std::strcpy(out, "kept");
    int size = 8;
    boardtest::SyslogClear();
    int result = 0;
    {
        // The limit lives only inside this block, so the checks after it run with normal
        // allocation again. SKIP_IF_LIMIT_UNENFORCED skips the test where the limit cannot be
        // applied.
        AllocationLimit limit(16 << 20);
        SKIP_IF_LIMIT_UNENFORCED(limit);
        ASSERT_TRUE(limit.active());
        result = VLIBStrJoin(array, 1, ",", &out, &size);
    }
    EXPECT_EQ(result, -1);
    ExpectError(ERR_OUT_OF_MEMORY, "string_join");
    // On failure the old pointer, its text and its recorded size all survive, so the caller still
    // owns out and frees it.
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(size, 8);
    ExpectErrorLog("string_join", {"Out of memory!!"});
    std::free(out);
}

// ---------------------------------------------------------------- trim

TEST(StrTrimSpace, DropsBlanksAtBothEndsAndOnePairOfQuotes) {
    // Blanks are trimmed first, then one leading and one trailing quote are removed as a pair.
    // That is why " \" padded \" " keeps its inner spaces and "\"\"\"\"" keeps two quotes. A lone
    // "\"" or "\"abc" has no matching end, so it stays. "\"a\" b\"" loses only the outer pair,
    // whatever quotes lie inside.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"  \"abc\" \n", "abc"},
        {"\"", "\""},
        {"\"\"", ""},
        {" \"\" ", ""},
        {"\"\"\"\"", "\"\""},
        {"\t\r\n ", ""},
        {"", ""},
        {"\va b\f", "\va b\f"}, // vertical tab and form feed stay
        {"\"a\" b\"", "a\" b"},
        {"\"abc", "\"abc"},
        {" \" padded \" ", " padded "},
        {"plain", "plain"},
    };
    // Each case runs three ways: in place with a null output, into a separate buffer, and with the
    // output equal to the text. All three must return the trimmed length and give the same text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string inPlace = c.in;
        EXPECT_EQ(VLIBStrTrimSpace(inPlace.data(), nullptr), int(std::strlen(c.out)));
        EXPECT_STREQ(inPlace.c_str(), c.out);

        std::string source = c.in;
        char out[64];
        // Prefilling with 'x' proves the function writes its own terminator.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(VLIBStrTrimSpace(source.data(), out), int(std::strlen(c.out)));
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(source, c.in); // the input stays as it was

        std::string same = c.in;
        EXPECT_EQ(VLIBStrTrimSpace(same.data(), same.data()), int(std::strlen(c.out)));
        EXPECT_STREQ(same.c_str(), c.out);
    }
}

TEST(StrTrimSpace, RefusesANullTextAndAnOutputInsideTheText) {
    char text[] = "  abc  ";
    // Outputs strictly inside the text are refused, at offsets 1, 4 and 7; offset 7 is the
    // terminator. An output equal to the text start was accepted above. After the refusals the
    // text must be byte-for-byte unchanged.
    for (char *out : {text + 1, text + 4, text + 7}) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBStrTrimSpace(text, out), -1);
        ExpectError(ERR_BAD_PARAMETERS, "string_trim_space");
    }
    EXPECT_STREQ(text, "  abc  ");
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBStrTrimSpace(nullptr, nullptr), -1);
    ExpectError(ERR_BAD_PARAMETERS, "string_trim_space");
}

// ---------------------------------------------------------------- replace

TEST(StrReplace, ReplacesTheFirstOccurrenceInPlaceOrIntoAnOutput) {
    char text[32] = "one two two";
    // Only the first "two" is replaced, and the result 1 reports that one replacement was made.
    // The 32-byte array gives room to grow from 11 to 13 characters in place, since size is the
    // capacity of whichever buffer receives the result.
    EXPECT_EQ(VLIBStrReplace(text, "two", "three", nullptr, sizeof text), 1);
    EXPECT_STREQ(text, "one three two");
    EXPECT_EQ(VLIBStrReplace(text, "one ", "", nullptr, sizeof text), 1);
    EXPECT_STREQ(text, "three two");

    char out[16];
    std::memset(out, 'x', sizeof out);
    // With a separate output, the result goes there and text keeps "three two".
    EXPECT_EQ(VLIBStrReplace(text, "two", "2", out, sizeof out), 1);
    EXPECT_STREQ(out, "three 2");
    EXPECT_STREQ(text, "three two");

    // Absent: 0 and nothing written anywhere.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(VLIBStrReplace(text, "four", "4", out, sizeof out), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_STREQ(text, "three two");

    // Exactly the size needed ("three 22" and its terminator), then one short.
    EXPECT_EQ(VLIBStrReplace(text, "two", "22", out, 9), 1);
    EXPECT_STREQ(out, "three 22");
    VLIBErrSetCode(0);
    // "three 222" needs 9 characters plus a terminator = 10 bytes, one more than the 9 given. The
    // call is refused with ERR_BUFFER_TOO_SMALL, and the source stays as it was.
    EXPECT_EQ(VLIBStrReplace(text, "two", "222", out, 9), -1);
    ExpectError(ERR_BUFFER_TOO_SMALL, "string_replace");
    EXPECT_STREQ(text, "three two");

    // The new text may come from the string itself.
    char self[32] = "ab";
    // The replacement aliases the string being edited, yet "ab" with "b" replaced by "ab" must
    // give "aab". The replacement must therefore be read before the string is rewritten.
    EXPECT_EQ(VLIBStrReplace(self, "b", self, nullptr, sizeof self), 1);
    EXPECT_STREQ(self, "aab");

    // Each tuple nulls exactly one of text, old text and new text.
    for (auto [t, o, n] : {std::tuple<char *, const char *, const char *>{nullptr, "a", "b"},
                           {text, nullptr, "b"},
                           {text, "a", nullptr}}) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBStrReplace(t, o, n, nullptr, 32), -1);
        ExpectError(ERR_BAD_PARAMETERS, "string_replace");
    }
}

// ---------------------------------------------------------------- sep, tok

TEST(StrSep, AppendsEveryFieldIncludingEmptyOnes) {
    // Every delimiter ends a field, so each row gives one more field than it has delimiters. That
    // is why "," yields two empty fields and "" yields one. An empty delimiter set never splits.
    // The return value is the number of fields appended.
    struct Case {
        const char *text;
        const char *delimiters;
        Texts items;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"a b;c", " ;", {"a", "b", "c"}},
        {"a,b", "", {"a,b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The list starts null, so VLIBStrSep must create it; it is freed after each case.
        SzList *psl = nullptr; // created on demand
        EXPECT_EQ(VLIBStrSep(c.text, c.delimiters, &psl), int(c.items.size()));
        EXPECT_EQ(Items(psl), c.items);
        VLIBSzListFree(psl);
    }
    List list;
    ASSERT_EQ(VLIBSzListPush(&list.p, "before"), 0);
    // The existing item stays first. The return counts only the two fields appended after it.
    EXPECT_EQ(VLIBStrSep("x:y", ":", &list.p), 2);
    EXPECT_EQ(Items(list.p), (Texts{"before", "x", "y"}));

    // Each tuple nulls exactly one argument, including the list pointer's address.
    for (auto [text, delimiters, ppsl] :
         {std::tuple<const char *, const char *, SzList **>{nullptr, ",", &list.p},
          {"a", nullptr, &list.p},
          {"a", ",", nullptr}}) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBStrSep(text, delimiters, ppsl), -1);
        ExpectError(ERR_BAD_PARAMETERS, "string_sep");
    }
}

// Unlike VLIBStrSep, runs of delimiters and leading or trailing delimiters produce no empty
// tokens. So ",,," and "" both append nothing and return 0.
TEST(StrTok, AppendsOnlyNonEmptyTokensToAnExistingList) {
    struct Case {
        const char *text;
        const char *delimiters;
        Texts items;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"  ls  -l   /tmp ", " ", {"ls", "-l", "/tmp"}},
        {"x", "", {"x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh list per case, so Items shows only what this call appended.
        List list;
        EXPECT_EQ(VLIBStrTok(c.text, c.delimiters, &list.p), int(c.items.size()));
        EXPECT_EQ(Items(list.p), c.items);
    }
    // A null list is refused with ERR_BAD_PARAMETERS rather than created, unlike VLIBStrSep and
    // VLIBStrSepPair. The final check confirms none was left null.
    SzList *none = nullptr;
    List list;
    for (auto [text, delimiters, ppsl] :
         {std::tuple<const char *, const char *, SzList **>{"a", ",", &none},
          {"a", ",", nullptr},
          {nullptr, ",", &list.p},
          {"a", nullptr, &list.p}}) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBStrTok(text, delimiters, ppsl), -1);
        ExpectError(ERR_BAD_PARAMETERS, "string_tok");
    }
    EXPECT_EQ(none, nullptr);
}

TEST(StrSepPair, SplitsAtTheFirstEqualsSignAndTrimsBothSides) {
    struct Case {
        const char *text;
        int result;
        Texts items;
    } cases[] = {
        {" key = va=lue ", 0, {"key", "va=lue"}},
        {"key=", 0, {"key", ""}},
        {"\"quoted key\" = \" spaced value \"", 0, {"quoted key", " spaced value "}},
        {"= value", -1, {}},
        {" \"\" = value", -1, {}},
        {"  lonely  ", -1, {"lonely"}}, // no "=": kept as a key, still a failure
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        List list;
        VLIBErrSetCode(0);
        // Items is compared even on failure, because a text without "=" still leaves its trimmed
        // key in the list.
        EXPECT_EQ(VLIBStrSepPair(c.text, &list.p), c.result);
        EXPECT_EQ(Items(list.p), c.items);
        if (c.result < 0) ExpectError(ERR_BAD_PARAMETERS, "string_sep_pair");
    }
    SzList *created = nullptr;
    // A null list pointer is created on demand here, and the caller frees it.
    EXPECT_EQ(VLIBStrSepPair("a=b", &created), 0);
    EXPECT_EQ(Items(created), (Texts{"a", "b"}));
    VLIBSzListFree(created);

    List list;
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBStrSepPair(nullptr, &list.p), -1);
    EXPECT_EQ(VLIBStrSepPair("a=b", nullptr), -1);
    // Both calls must return -1, but only the error left by the second call is checked.
    ExpectError(ERR_BAD_PARAMETERS, "string_sep_pair");
}

// ---------------------------------------------------------------- colon

TEST(StrColon, EncodesColonsAndSemicolonsAndDecodesThemBack) {
    struct Case {
        const char *plain;
        const char *encoded;
    } cases[] = {
        {"a:b;c", "a;,b;;c"},
        {"", ""},
        {"no specials", "no specials"},
        {"::;;", ";,;,;;;;"},
        {"Jane: office; 3rd floor", "Jane;, office;; 3rd floor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        char encoded[64];
        char decoded[64];
        ASSERT_EQ(VLIBStrEncodeColon(c.plain, encoded, sizeof encoded), int(std::strlen(c.encoded)));
        EXPECT_STREQ(encoded, c.encoded);
        ASSERT_EQ(VLIBStrDecodeColon(encoded, decoded, sizeof decoded), int(std::strlen(c.plain)));
        EXPECT_STREQ(decoded, c.plain);
    }
}

TEST(StrColon, DecodingStopsAtAStraySemicolon) {
    struct Case {
        const char *encoded;
        const char *decoded;
    } cases[] = {{"a;xb", "a"}, {"abc;", "abc"}, {";", ""}, {"a;,;", "a:"}, {";;;,;q;;", ";:"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        char out[16];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(VLIBStrDecodeColon(c.encoded, out, sizeof out), int(std::strlen(c.decoded)));
        EXPECT_STREQ(out, c.decoded);
    }
}

TEST(StrColon, NeedsRoomForTheResultAndSeparateBuffers) {
    char out[16];
    // "a;,b;;c" and its terminator: 8 bytes.
    EXPECT_EQ(VLIBStrEncodeColon("a:b;c", out, 8), 7);
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBStrEncodeColon("a:b;c", out, 7), -1);
    ExpectError(ERR_BUFFER_TOO_SMALL, "string_encode_colon");
    // The decoder asks for the input's size even when the result is shorter.
    EXPECT_EQ(VLIBStrDecodeColon("a;,b", out, 5), 3);
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBStrDecodeColon("a;,b", out, 4), -1);
    ExpectError(ERR_BUFFER_TOO_SMALL, "string_decode_colon");
    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBStrDecodeColon("", out, 0), -1);
    ExpectError(ERR_BUFFER_TOO_SMALL, "string_decode_colon");

    char shared[32] = "a:b";
    struct Case {
        const char *text;
        char *out;
        int size;
    } refused[] = {
        {nullptr, out, 16}, {"a", nullptr, 16}, {shared, shared, 32}, {shared, shared + 2, 16}, {shared + 1, shared, 32},
    };
    for (const auto &c : refused) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBStrEncodeColon(c.text, c.out, c.size), -1);
        ExpectError(ERR_BAD_PARAMETERS, "string_encode_colon");
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBStrDecodeColon(c.text, c.out, c.size), -1);
        ExpectError(ERR_BAD_PARAMETERS, "string_decode_colon");
    }
    EXPECT_STREQ(shared, "a:b");
}

TEST(StrColon, DecodingGarbageStaysInsideTheOutput) {
    std::mt19937 random(4242);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, '\0');
        // The characters mix the escape bytes with a byte above 0x7f, so stray, doubled and
        // trailing semicolons all occur. The size given is exactly the input length plus one, as
        // the decoder requires. The 8 '#' guard bytes after it must survive, and the result must
        // be a terminated string shorter than size.
        for (char &c : text) c = "ab;,:\xff"[random() % 6];
        std::vector<char> out(text.size() + 1 + 8, '#');
        const int size = int(text.size() + 1);
        const int n = VLIBStrDecodeColon(text.c_str(), out.data(), size);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, size);
        ASSERT_EQ(out[n], '\0');
        for (size_t i = size_t(size); i < out.size(); ++i) ASSERT_EQ(out[i], '#');
    }
}

// ---------------------------------------------------------------- check and realloc

TEST(CheckAndRealloc, AllocatesZeroedKeepsBigEnoughAndGrowsToTheNeed) {
    void *data = nullptr;
    // With no buffer the recorded size is not read. Exactly the needed 16 bytes are allocated, all
    // zero.
    int size = 12345; // ignored while there is no buffer
    ASSERT_EQ(VEXACheckAndRealloc(&data, &size, 16), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(std::string(static_cast<char *>(data), 16), std::string(16, '\0'));

    std::memcpy(data, "keep", 5);
    void *const original = data;
    // A smaller need keeps both the buffer and its recorded size.
    ASSERT_EQ(VEXACheckAndRealloc(&data, &size, 8), 0);
    EXPECT_EQ(data, original);
    EXPECT_EQ(size, 16);

    // Growing sets the recorded size to exactly the need and keeps the old contents.
    ASSERT_EQ(VEXACheckAndRealloc(&data, &size, 100000), 0);
    EXPECT_EQ(size, 100000);
    EXPECT_STREQ(static_cast<char *>(data), "keep");
    std::free(data);

    void *buffer = std::malloc(4);
    // One bad argument per row: a null buffer pointer, a null size pointer, a need of 0 or -1, or
    // an existing buffer with a recorded size of 0.
    struct Case {
        void **ppData;
        int *pcb;
        int need;
        int recorded;
    } cases[] = {
        {nullptr, &size, 8, 4},
        {&buffer, nullptr, 8, 4},
        {&buffer, &size, 0, 4},
        {&buffer, &size, -1, 4},
        {&buffer, &size, 8, 0},
    };
    for (const auto &c : cases) {
        // size is shared by every row, so it is reset to that row's recorded value before each
        // call.
        size = c.recorded;
        VLIBErrSetCode(0);
        EXPECT_EQ(VEXACheckAndRealloc(c.ppData, c.pcb, c.need), -1);
        ExpectError(ERR_BAD_PARAMETERS, "bsd_check_and_realloc");
    }
    std::free(buffer);
}

TEST(CheckAndRealloc, AllocationFailuresAreLoggedAndLeaveNoBuffer) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator does not fail softly";
    // 1 << 30 is 1073741824 bytes, the number the log lines below show, and far above the 16 << 20
    // limit. The first call fails at the first allocation and the second at growth; each writes
    // its own log line.
    const int huge = 1 << 30;
    void *fresh = nullptr;
    int freshSize = 0;
    void *grown = std::malloc(16);
    int grownSize = 16;
    int first = 0;
    int second = 0;
    boardtest::SyslogClear();
    {
        AllocationLimit limit(16 << 20);
        SKIP_IF_LIMIT_UNENFORCED(limit);
        ASSERT_TRUE(limit.active());
        first = VEXACheckAndRealloc(&fresh, &freshSize, huge);
        second = VEXACheckAndRealloc(&grown, &grownSize, huge);
    }
    EXPECT_EQ(first, -1);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(second, -1);
    // After a failed growth the old buffer is gone and the pointer is null, so there is nothing
    // left for the test to free.
    EXPECT_EQ(grown, nullptr); // the old buffer was freed
    ExpectError(ERR_OUT_OF_MEMORY, "bsd_check_and_realloc");
    ExpectErrorLog("bsd_check_and_realloc",
                   {
                       "NULL == *ppData, NULL == malloc(1073741824). errno=12/Cannot allocate memory",
                       "NULL != *ppData, cbNeed=[1073741824] > *pcbAlloc=[16]. errno=12/Cannot allocate memory",
                   });
}

// ---------------------------------------------------------------- Base64

TEST(Base64Encode, EncodesGroupsOfThreeAndPadsTheLastOne) {
    struct Case {
        std::string bytes;
        const char *encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\xfd\x01\x00", 5), "//79AQA="},
        {std::string("a\0b", 3), "YQBi"},        // a zero inside a group is data
        {std::string("abc\0", 4), "YWJj"},       // a zero starting a group ends the input
        {std::string("abcd\0", 5), "YWJjZAA="}, // the terminator rides along
        {std::string("\0abc", 4), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        // The result is never freed here. The next test shows it lives in a buffer the encoder
        // reuses on each call.
        const char *encoded =
            SzBase64EncodeOneLine(reinterpret_cast<const unsigned char *>(c.bytes.data()), int(c.bytes.size()));
        ASSERT_NE(encoded, nullptr);
        EXPECT_STREQ(encoded, c.encoded);
    }
}

TEST(Base64Encode, Takes1533BytesAtMostIntoItsClearedBuffer) {
    // FB EF BE encodes as "++++".
    std::vector<unsigned char> most;
    while (most.size() < 1533) most.insert(most.end(), {0xFB, 0xEF, 0xBE});
    const char *encoded = SzBase64EncodeOneLine(most.data(), int(most.size()));
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(std::string(encoded), std::string(2044, '+'));

    // The next call starts from a clean buffer.
    EXPECT_STREQ(SzBase64EncodeOneLine(most.data(), 1), "+w==");

    const std::vector<unsigned char> tooMany(1534, 0xFB);
    VLIBErrSetCode(0);
    EXPECT_EQ(SzBase64EncodeOneLine(tooMany.data(), int(tooMany.size())), nullptr);
    ExpectError(ERR_BAD_PARAMETERS, "base64_one_line");
    VLIBErrSetCode(0);
    // A negative length returns null with ERR_BAD_PARAMETERS. For a null input only the null
    // result is checked.
    EXPECT_EQ(SzBase64EncodeOneLine(most.data(), -1), nullptr);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(SzBase64EncodeOneLine(nullptr, 3), nullptr);
}

TEST(Base64Decode, AcceptsOnlyWholeValidTextsAndReportsTheBytesWritten) {
    struct Case {
        const char *text;
        int valid;
        std::string bytes; // written, also on failure
    } cases[] = {
        {"Zm9vYmFy", 1, "foobar"},
        {"Zg==", 1, "f"},
        {"Zm8=", 1, "fo"},
        {"", 1, ""},
        {"abcd", 1, "i\xb7\x1d"},
        {"//79AQA=", 1, std::string("\xff\xfe\xfd\x01\x00", 5)},
        {"Zm9", 0, ""},           // incomplete group
        {"Zm9vYg", 0, "foo"},     // incomplete final group
        {"Zm9v!mFy", 0, "foo"},   // outside the alphabet
        {"Zg==Zm9v", 0, ""},      // padding before the last group
        {"Z===", 0, ""},          // three padding characters
        {"Zm=v", 0, ""},          // data after padding
        {"Zm9v Zm9v", 0, "foo"},  // a blank
        {"Zm9vYmFy\n", 0, "foobar"},
        {"abc", 0, ""},           // three letters of the alphabet
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[32];
        int capacity = sizeof out;
        EXPECT_EQ(VLIBBase64DecodeOneLine(c.text, int(std::strlen(c.text)), out, &capacity), c.valid);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(capacity)), c.bytes);
    }
}

TEST(Base64Decode, NeverWritesPastTheCapacity) {
    unsigned char out[8];
    std::memset(out, '#', sizeof out);
    int capacity = 4;
    // Capacity 4 against 6 decoded bytes: "foob" is written, the result is 0, and out[4] keeps its
    // '#'.
    EXPECT_EQ(VLIBBase64DecodeOneLine("Zm9vYmFy", 8, out, &capacity), 0);
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 5), "foob#");

    capacity = 0;
    EXPECT_EQ(VLIBBase64DecodeOneLine("Zg==", 4, out, &capacity), 0);
    EXPECT_EQ(capacity, 0);

    capacity = 8;
    // A null text or a negative length gives 0 and sets capacity to 0. A null capacity pointer
    // also gives 0.
    EXPECT_EQ(VLIBBase64DecodeOneLine(nullptr, 4, out, &capacity), 0);
    EXPECT_EQ(capacity, 0);
    capacity = 8;
    EXPECT_EQ(VLIBBase64DecodeOneLine("Zg==", -4, out, &capacity), 0);
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(VLIBBase64DecodeOneLine("Zg==", 4, out, nullptr), 0);

    // Garbage of every kind: never past the capacity, never a crash.
    std::mt19937 random(1533);
    for (int round = 0; round < 5000; ++round) {
        std::string text(random() % 24, '\0');
        // The pool includes '\0', a blank, a newline and 0xff besides letters, '+', '/' and '='.
        // text.data() with an explicit length passes embedded zeros through. Capacity ranges from
        // 0 to 19, and 8 guard bytes must stay '#'.
        for (char &c : text) c = "QUJD=+/\0\xff \n"[random() % 11];
        const int cap = int(random() % 20);
        std::vector<unsigned char> buffer(size_t(cap) + 8, '#');
        int written = cap;
        VLIBBase64DecodeOneLine(text.data(), int(text.size()), buffer.data(), &written);
        ASSERT_GE(written, 0);
        ASSERT_LE(written, cap);
        for (size_t i = size_t(cap); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#');
    }
}

TEST(Base64, DecodingUndoesEncoding) {
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::vector<unsigned char> bytes(random() % 100);
        bytes.reserve(1); // a real pointer also for no bytes
        // Zero bytes are excluded because the encoder takes a zero at the start of a group as the
        // end of the input, so the round trip would lose it. At most 99 bytes stay under the
        // encoder's 1533-byte limit.
        for (auto &b : bytes) b = static_cast<unsigned char>(1 + random() % 255); // no zero bytes
        const char *encoded = SzBase64EncodeOneLine(bytes.data(), int(bytes.size()));
        ASSERT_NE(encoded, nullptr);
        // Three spare bytes leave room for a whole last group. The returned capacity is then the
        // exact decoded length, and the vector is cut to it.
        std::vector<unsigned char> decoded(bytes.size() + 3);
        int capacity = int(decoded.size());
        ASSERT_EQ(VLIBBase64DecodeOneLine(encoded, int(std::strlen(encoded)), decoded.data(), &capacity), 1);
        decoded.resize(size_t(capacity));
        ASSERT_EQ(decoded, bytes);
    }
}

// ---------------------------------------------------------------- realloc

TEST(Realloc, AllocatesResizesAndFreesOnSizeZero) {
    char *buffer = static_cast<char *>(VLIBRealloc(nullptr, 8));
    ASSERT_NE(buffer, nullptr);
    std::strcpy(buffer, "payload");
    // Growing to 1 << 20 bytes keeps the contents, whether or not the block moves.
    buffer = static_cast<char *>(VLIBRealloc(buffer, 1 << 20));
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(buffer, "payload");
    // Size 0 frees the buffer and returns null, so no free follows. A null pointer with size 0
    // also returns null.
    EXPECT_EQ(VLIBRealloc(buffer, 0), nullptr); // frees it
    EXPECT_EQ(VLIBRealloc(nullptr, 0), nullptr);
}

TEST(Realloc, AFailedResizeFreesTheBuffer) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator does not fail softly";
    void *buffer = std::malloc(16);
    void *result = buffer;
    {
        AllocationLimit limit(16 << 20);
        SKIP_IF_LIMIT_UNENFORCED(limit);
        ASSERT_TRUE(limit.active());
        // 1 << 30 bytes is above the 16 << 20 limit. After the failure the old buffer is freed, so
        // the test must not free it, and the error code is ERR_OUT_OF_MEMORY.
        result = VLIBRealloc(buffer, size_t(1) << 30);
    }
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(VLIBErrGet(), ERR_OUT_OF_MEMORY);
}

} // namespace
