// Search patterns of the line operations: anywhere, prefix or suffix,
// optionally ignoring case.
#define VEXA_MODULE "file_line_match"
#include "file_internal.h"

#include <climits>

namespace vexa {

namespace {

// Upper-cases one NUL-free piece and appends it to out.
bool AppendUpper(const std::string &piece, std::string *out) {
    if (piece.empty()) return true;
    // Upper-casing may lengthen the text; start with room for the usual case
    // and retry once with the exact length when that was not enough.
    std::string buffer(piece.size() * 3 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (buffer.size() > INT_MAX) return false;
        const int cb = VLIBUnicodeUTF8StrUpper(piece.c_str(), buffer.data(),
                                               static_cast<int>(buffer.size()));
        if (cb < 0) return false;
        if (static_cast<size_t>(cb) < buffer.size()) {
            out->append(buffer.data(), static_cast<size_t>(cb));
            return true;
        }
        buffer.assign(static_cast<size_t>(cb) + 1, '\0');
    }
    return false;
}

} // namespace

bool UpperCaseText(std::string_view text, std::string *out) {
    out->clear();
    std::string piece;
    for (;;) {
        const size_t nul = text.find('\0');
        piece.assign(text.substr(0, nul));
        if (!AppendUpper(piece, out)) return false;
        if (nul == std::string_view::npos) return true;
        out->push_back('\0');
        text.remove_prefix(nul + 1);
    }
}

LinePattern::LinePattern(std::string_view pattern, int flags) : flags_(flags) {
    if (flags & OP_FIND_NOCASE) {
        usable_ = UpperCaseText(pattern, &pattern_);
    } else {
        pattern_.assign(pattern);
    }
}

bool LinePattern::Matches(std::string_view line) const {
    if (!usable_ || IsCommentLine(line)) return false;
    line = StripLineFeed(line);
    std::string upper;
    if (flags_ & OP_FIND_NOCASE) {
        if (!UpperCaseText(line, &upper)) return false;
        line = upper;
    }
    if (flags_ & OP_FIND_PREFIX) return line.starts_with(pattern_);
    if (flags_ & OP_FIND_SUFFIX) return line.ends_with(pattern_);
    return line.find(pattern_) != std::string_view::npos;
}

long long FindMatchingLine(LineReader &reader, const LinePattern &pattern, bool last) {
    long long found = -1;
    long long index = 0;
    std::string_view line;
    while (reader.Next(&line)) {
        if (pattern.Matches(line)) {
            found = index;
            if (!last) break;
        }
        ++index;
    }
    return reader.Error() ? -1 : found;
}

} // namespace vexa
