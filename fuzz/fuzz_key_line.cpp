// The key-value line parser reads every line of every settings file: for
// any bytes it must take the line apart within its bounds, and a key line it
// writes itself must parse back to the same key and value.
#include "conf/file_internal.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool HasOuterSpace(std::string_view text) {
    return !text.empty() && (vexa::kLineSpace.find(text.front()) != std::string_view::npos ||
                             vexa::kLineSpace.find(text.back()) != std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    vexa::KeyLine parsed;
    if (!vexa::ParseKeyLine(line, &parsed)) {
        if (!vexa::IsCommentLine(line)) std::abort(); // only comments are refused
        return 0;
    }
    if (!Inside(parsed.key, line) || !Inside(parsed.value, line) || !Inside(parsed.keyText, line)) std::abort();
    if (!parsed.hasValue && !parsed.value.empty()) std::abort();
    if (!vexa::LineKeyMatches(line, parsed.key, nullptr)) std::abort();

    // A key and value that stand on one line round-trip through the
    // format the main settings file uses.
    if (!parsed.key.empty() && parsed.key.find('=') == std::string_view::npos && !HasOuterSpace(parsed.key) &&
        parsed.key.front() != '"' && !HasOuterSpace(parsed.value) && vexa::FitsOneLine(parsed.value) &&
        vexa::FitsOneLine(parsed.key) && parsed.key.front() != '#' && parsed.key.front() != ';') {
        vexa::LineFormat format;
        if (!format.Parse(SZ_FMT_KEY_QUOTED_VALUE)) std::abort();
        std::string written;
        format.Append(&written, parsed.key, parsed.value);
        vexa::KeyLine again;
        if (!vexa::ParseKeyLine(written, &again) || again.key != parsed.key || !again.hasValue ||
            again.value != parsed.value)
            std::abort();
    }
    return 0;
}
