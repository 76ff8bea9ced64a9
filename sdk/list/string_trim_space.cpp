// Trimming white space and one pair of enclosing double quotes.
#define VEXA_MODULE "string_trim_space"
#include "vexa_internal.h"

#include <cstring>

namespace {

bool IsTrimmed(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

} // namespace

extern "C" int VLIBStrTrimSpace(char *text, char *out) {
    if (!text) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const size_t length = std::strlen(text);
    // An output that starts inside the text would be overwritten while read.
    if (out && out > text && out <= text + length) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t begin = 0;
    size_t end = length;
    while (begin < end && IsTrimmed(text[begin])) ++begin;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    if (end - begin >= 2 && text[begin] == '"' && text[end - 1] == '"') {
        ++begin;
        --end;
    }
    char *target = out ? out : text;
    const size_t cb = end - begin;
    std::memmove(target, text + begin, cb);
    target[cb] = '\0';
    return static_cast<int>(cb);
}
