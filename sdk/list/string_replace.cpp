// Replacing the first occurrence of a text inside a string.
#define VEXA_MODULE "string_replace"
#include "vexa_internal.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

extern "C" int VLIBStrReplace(char *text, const char *oldText, const char *newText, char *out,
                              int cbOut) {
    if (!text || !oldText || !newText) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        const std::string_view whole(text);
        const std::string_view from(oldText);
        const std::string_view to(newText);
        // This is checked before searching, so a too-small cbOut fails even when oldText is
        // absent. For example, "hello" with "ll" replaced by "LLL" needs 5 - 2 + 3 + 1 = 7 bytes.
        // cbOut is checked even when out is null and the result goes back into text.
        const int64_t needed = static_cast<int64_t>(whole.size()) - static_cast<int64_t>(from.size()) +
                               static_cast<int64_t>(to.size()) + 1;
        if (needed > cbOut) {
            VEXA_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        const size_t at = whole.find(from);
        // 0 means no occurrence, and both buffers stay untouched. An empty oldText matches at
        // offset 0, so newText is put in front.
        if (at == std::string_view::npos) return 0;
        // Built apart first: the new text and the output may overlap the string.
        std::string result;
        result.reserve(static_cast<size_t>(needed));
        result.append(whole.substr(0, at)).append(to).append(whole.substr(at + from.size()));
        // With no out, the result overwrites text.
        std::memcpy(out ? out : text, result.c_str(), result.size() + 1);
        return 1;
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
