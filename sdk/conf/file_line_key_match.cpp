// Key lines: taking a line apart into key and value, and matching a key.
#define VEXA_MODULE "file_line_key_match"
#include "file_internal.h"

namespace vexa {

// The same trimming as VLIBStrTrimSpace, on bytes rather than a C string so
// that lines holding NUL bytes are judged whole.
std::string_view TrimKeyValueText(std::string_view text) {
    const size_t first = text.find_first_not_of(kLineSpace);
    if (first == std::string_view::npos) return {};
    text = text.substr(first, text.find_last_not_of(kLineSpace) - first + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

bool ParseKeyLine(std::string_view line, KeyLine *out) {
    if (IsCommentLine(line)) return false;
    line = StripLineFeed(line);

    // The key ends at the first "=", or at the second one when the line
    // begins with "=" (the key then sits between the two).
    size_t keyStart = 0;
    size_t equals = line.find('=');
    if (equals == 0) {
        keyStart = 1;
        equals = line.find('=', 1);
    }

    KeyLine parsed;
    if (equals == std::string_view::npos) {
        parsed.keyText = line;
        parsed.key = TrimKeyValueText(line.substr(keyStart));
    } else {
        parsed.keyText = line.substr(0, equals);
        parsed.key = TrimKeyValueText(line.substr(keyStart, equals - keyStart));
        const std::string_view rest = line.substr(equals + 1);
        // "k=" has no value; "k= " and "k=\"\"" have the empty value.
        parsed.hasValue = !rest.empty();
        if (parsed.hasValue) parsed.value = TrimKeyValueText(rest);
    }
    *out = parsed;
    return true;
}

bool ParsedKeyMatches(std::string_view line, std::string_view key, KeyLine *out) {
    KeyLine parsed;
    if (!ParseKeyLine(line, &parsed) || parsed.key != key) return false;
    if (out) *out = parsed;
    return true;
}

} // namespace vexa
