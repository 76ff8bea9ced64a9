// Escaping a text for a field of a colon-separated file: ":" becomes ";,"
// and ";" becomes ";;".
#define VEXA_MODULE "string_encode_colon"
#include "string_colon.h"
#include "vexa_internal.h"

#include <cstring>
#include <string_view>

extern "C" int VLIBStrEncodeColon(const char *text, char *out, int cbOut) {
    if (!text || !out) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const std::string_view in(text);
    // The output is written while the input is read: they must not share bytes.
    if (vexa::Overlaps(text, in.size() + 1, out, cbOut)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t needed = in.size() + 1;
    for (char c : in) {
        if (c == ':' || c == ';') ++needed;
    }
    if (cbOut <= 0 || needed > static_cast<size_t>(cbOut)) {
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    size_t used = 0;
    for (char c : in) {
        if (c == ':') {
            out[used++] = ';';
            out[used++] = ',';
        } else if (c == ';') {
            out[used++] = ';';
            out[used++] = ';';
        } else {
            out[used++] = c;
        }
    }
    out[used] = '\0';
    return static_cast<int>(used);
}
