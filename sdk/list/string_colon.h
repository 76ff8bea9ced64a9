// Shared by the colon escaping modules; not installed.
#ifndef VEXA_STRING_COLON_H
#define VEXA_STRING_COLON_H

#include <cstddef>
#include <cstdint>

namespace vexa {

// True when the text of cbText bytes and the output buffer of cbOut bytes
// share a byte, or are the same buffer.
inline bool Overlaps(const char *text, size_t cbText, const char *out, int cbOut) {
    if (text == out) return true;
    if (cbOut <= 0) return false;
    const auto t = reinterpret_cast<uintptr_t>(text);
    const auto o = reinterpret_cast<uintptr_t>(out);
    return t < o + static_cast<size_t>(cbOut) && o < t + cbText;
}

} // namespace vexa

#endif
