// Writes the .ucm source of one of the appliance's converter tables from a
// standard code page of the host's ICU:
//
//   make_vexa_ucm SOURCE-CONVERTER TABLE-NAME OUTPUT.ucm
//
// The byte structure (single bytes, lead bytes and their trail bytes) is read
// by probing the source converter, and becomes the table's state table. Every
// mapping is copied with its kind: round trip (|0), fallback from Unicode
// (|1), to the one-byte substitution character (|2) or fallback to Unicode
// (|3), and so are the substitution characters. Tables of at most two bytes per character
// are supported, which covers every code page the appliance uses.
#include <unicode/ucnv.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;    // a byte sequence of the code page
using Chars = std::u16string; // one or more Unicode characters

struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
struct SetCloser {
    void operator()(USet *s) const { uset_close(s); }
};
using UniqueConverter = std::unique_ptr<UConverter, ConverterCloser>;
using UniqueSet = std::unique_ptr<USet, SetCloser>;

// What a byte sequence decodes to: nothing legal, a complete but unmapped
// character, a mapped character, or the start of a longer sequence.
enum class Decoded { Illegal, Unassigned, Mapped, Truncated };

Decoded Decode(UConverter *cnv, const Bytes &bytes, Chars *out) {
    ucnv_resetToUnicode(cnv);
    std::array<UChar, 32> buffer{};
    UChar *target = buffer.data();
    const char *source = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &target, buffer.data() + buffer.size(), &source, bytes.data() + bytes.size(),
                   nullptr, true, &status);
    if (status == U_TRUNCATED_CHAR_FOUND) return Decoded::Truncated;
    if (status == U_INVALID_CHAR_FOUND) return Decoded::Unassigned;
    if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return Decoded::Illegal;
    out->assign(buffer.data(), target);
    return Decoded::Mapped;
}

// Encodes with fallbacks enabled; false when there is no mapping.
bool Encode(UConverter *cnv, const Chars &chars, Bytes *out) {
    ucnv_resetFromUnicode(cnv);
    std::array<char, 32> buffer{};
    char *target = buffer.data();
    const UChar *source = chars.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(cnv, &target, buffer.data() + buffer.size(), &source, chars.data() + chars.size(),
                     nullptr, true, &status);
    if (U_FAILURE(status) || source != chars.data() + chars.size() || target == buffer.data()) return false;
    out->assign(buffer.data(), target);
    return true;
}

std::string HexBytes(const Bytes &bytes) {
    std::string text;
    char piece[8];
    for (unsigned char b : bytes) {
        std::snprintf(piece, sizeof piece, "\\x%02X", b);
        text += piece;
    }
    return text;
}

std::string UcmChars(const Chars &chars) {
    std::string text;
    char piece[16];
    for (size_t i = 0; i < chars.size();) {
        UChar32 c;
        U16_NEXT(chars.data(), i, chars.size(), c);
        std::snprintf(piece, sizeof piece, "<U%04X>", static_cast<unsigned>(c));
        text += piece;
    }
    return text;
}

// One row of the state table: byte ranges with the same meaning merged.
// Each byte value is final (a complete character), illegal, or leads to the
// trail state given.
std::string StateRow(const std::array<int, 256> &next) {
    // next[b]: -1 illegal, 0 final, k > 0 go to state k
    std::ostringstream row;
    bool first = true;
    for (int b = 0; b < 256;) {
        int e = b;
        while (e + 1 < 256 && next[e + 1] == next[b]) ++e;
        if (next[b] >= 0) {
            if (!first) row << ", ";
            first = false;
            char range[16];
            if (b == e) std::snprintf(range, sizeof range, "%x", b);
            else std::snprintf(range, sizeof range, "%x-%x", b, e);
            row << range;
            if (next[b] > 0) row << ':' << next[b];
        }
        b = e + 1;
    }
    return row.str();
}

int Fail(const std::string &what) {
    std::fprintf(stderr, "make_vexa_ucm: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) return Fail("usage: make_vexa_ucm SOURCE-CONVERTER TABLE-NAME OUTPUT.ucm");
    const std::string sourceName = argv[1];
    const std::string tableName = argv[2];
    const std::string outputPath = argv[3];

    UErrorCode status = U_ZERO_ERROR;
    UniqueConverter cnv(ucnv_open(sourceName.c_str(), &status));
    if (U_FAILURE(status)) return Fail("cannot open converter " + sourceName + ": " + u_errorName(status));
    ucnv_setFallback(cnv.get(), true);
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return Fail("cannot set callbacks: " + std::string(u_errorName(status)));

    const int maxBytes = ucnv_getMaxCharSize(cnv.get());
    const int minBytes = ucnv_getMinCharSize(cnv.get());
    if (minBytes != 1 || maxBytes < 1 || maxBytes > 2)
        return Fail(sourceName + " is not a code page of one or two bytes per character");

    // Byte structure and to-Unicode mappings of every complete sequence.
    std::map<Bytes, Chars> decoded;
    std::map<std::set<int>, int> trailStates; // trail byte set -> state number
    std::array<int, 256> initial{};
    std::vector<std::array<int, 256>> trailRows;
    Bytes oneByteError; // a sequence whose first byte alone is not a character
    for (int b = 0; b < 256; ++b) {
        const Bytes single(1, static_cast<char>(b));
        Chars chars;
        switch (Decode(cnv.get(), single, &chars)) {
        case Decoded::Illegal:
            initial[b] = -1;
            if (oneByteError.empty()) oneByteError = single;
            continue;
        case Decoded::Unassigned:
            if (oneByteError.empty()) oneByteError = single;
            initial[b] = 0;
            continue;
        case Decoded::Mapped:
            decoded[single] = chars;
            initial[b] = 0;
            continue;
        case Decoded::Truncated:
            break;
        }
        if (maxBytes < 2) return Fail("truncated single byte in " + sourceName);
        std::set<int> trails;
        for (int t = 0; t < 256; ++t) {
            const Bytes pair{static_cast<char>(b), static_cast<char>(t)};
            Chars pairChars;
            const Decoded d = Decode(cnv.get(), pair, &pairChars);
            if (d == Decoded::Truncated) return Fail("sequences longer than two bytes in " + sourceName);
            if (d == Decoded::Illegal) {
                if (oneByteError.empty()) oneByteError = pair;
                continue;
            }
            trails.insert(t);
            if (d == Decoded::Mapped) decoded[pair] = pairChars;
        }
        if (trails.empty()) return Fail("lead byte without trail bytes in " + sourceName);
        auto [it, added] = trailStates.emplace(trails, static_cast<int>(trailStates.size()) + 1);
        if (added) {
            std::array<int, 256> row;
            row.fill(-1);
            for (int t : trails) row[t] = 0;
            trailRows.push_back(row);
        }
        initial[b] = it->second;
    }

    // From-Unicode mappings: round trips and fallbacks.
    UniqueSet roundTrip(uset_openEmpty());
    UniqueSet mappable(uset_openEmpty());
    ucnv_getUnicodeSet(cnv.get(), roundTrip.get(), UCNV_ROUNDTRIP_SET, &status);
    ucnv_getUnicodeSet(cnv.get(), mappable.get(), UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
    if (U_FAILURE(status)) return Fail("cannot read the mapping sets: " + std::string(u_errorName(status)));

    std::vector<std::string> lines;
    std::set<std::pair<Chars, Bytes>> roundTrips;
    const int32_t items = uset_getItemCount(mappable.get());
    for (int32_t i = 0; i < items; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        std::array<UChar, 64> text{};
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(mappable.get(), i, &start, &end, text.data(), text.size(), &itemStatus);
        if (U_FAILURE(itemStatus)) return Fail("cannot read a mapping set item");
        std::vector<Chars> members;
        if (length == 0) {
            for (UChar32 c = start; c <= end; ++c) {
                UChar units[2];
                int32_t n = 0;
                U16_APPEND_UNSAFE(units, n, c);
                members.emplace_back(units, n);
            }
        } else {
            members.emplace_back(text.data(), length);
        }
        for (const Chars &chars : members) {
            Bytes bytes;
            if (!Encode(cnv.get(), chars, &bytes)) continue; // no real mapping
            const bool isRoundTrip = uset_containsString(roundTrip.get(), chars.data(), chars.size());
            if (isRoundTrip) roundTrips.emplace(chars, bytes);
            lines.push_back(UcmChars(chars) + " " + HexBytes(bytes) + (isRoundTrip ? " |0" : " |1"));
        }
    }
    // To-Unicode mappings that are not round trips are fallbacks to Unicode.
    for (const auto &[bytes, chars] : decoded) {
        if (!roundTrips.count({chars, bytes})) lines.push_back(UcmChars(chars) + " " + HexBytes(bytes) + " |3");
    }

    char subcharBytes[8];
    int8_t subcharLength = sizeof subcharBytes;
    ucnv_getSubstChars(cnv.get(), subcharBytes, &subcharLength, &status);
    if (U_FAILURE(status)) return Fail("cannot read the substitution character");
    const Bytes subchar(subcharBytes, subcharLength);

    // The one-byte substitution character (subchar1). ICU has no call that
    // reads it, so it is found from its effects in a converter with the
    // default substitution: a one-byte error decodes to U+001A only when the
    // table has one, and characters mapped to it (|2) encode to it.
    UniqueConverter plain(ucnv_open(sourceName.c_str(), &status));
    if (U_FAILURE(status)) return Fail("cannot open converter " + sourceName);
    ucnv_setFallback(plain.get(), true);
    bool hasSubchar1 = false;
    if (!oneByteError.empty()) {
        UChar units[8];
        UErrorCode subStatus = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(plain.get(), units, 8, oneByteError.data(),
                                        static_cast<int32_t>(oneByteError.size()), &subStatus);
        hasSubchar1 = U_SUCCESS(subStatus) && n > 0 && units[0] == 0x1A;
    }
    Bytes subchar1;
    for (UChar32 c = 0; c <= 0xFFFF; ++c) {
        if (U16_IS_SURROGATE(c) || uset_contains(mappable.get(), c)) continue;
        const Chars chars(1, static_cast<UChar>(c));
        Bytes bytes;
        if (!Encode(plain.get(), chars, &bytes) || bytes.size() != 1 || bytes == subchar) continue;
        if (!subchar1.empty() && bytes != subchar1) return Fail("two one-byte substitution characters in " + sourceName);
        subchar1 = bytes;
        lines.push_back(UcmChars(chars) + " " + HexBytes(bytes) + " |2");
    }
    if (!subchar1.empty()) hasSubchar1 = true;
    if (hasSubchar1 && subchar1.empty()) subchar1 = "\x1A"; // only its presence shows

    // Written beside the output and renamed into place, so that a failed run
    // never leaves a partial table for the build to pick up.
    const std::string partPath = outputPath + ".part";
    std::ofstream out(partPath, std::ios::trunc);
    out << "# " << tableName << ": generated from the ICU code page " << sourceName << ".\n"
        << "<code_set_name>               \"" << tableName << "\"\n"
        << "<mb_cur_max>                  " << maxBytes << "\n"
        << "<mb_cur_min>                  1\n"
        << "<uconv_class>                 \"" << (maxBytes == 1 ? "SBCS" : "MBCS") << "\"\n"
        << "<subchar>                     " << HexBytes(subchar) << "\n";
    if (hasSubchar1) out << "<subchar1>                    " << HexBytes(subchar1) << "\n";
    out << "<icu:charsetFamily>           \"ASCII\"\n"
        << "<icu:state>                   " << StateRow(initial) << "\n";
    for (const auto &row : trailRows) out << "<icu:state>                   " << StateRow(row) << "\n";
    out << "\nCHARMAP\n";
    for (const std::string &line : lines) out << line << "\n";
    out << "END CHARMAP\n";
    out.close();
    if (!out || std::rename(partPath.c_str(), outputPath.c_str()) != 0) {
        std::remove(partPath.c_str());
        return Fail("cannot write " + outputPath);
    }
    return 0;
}
