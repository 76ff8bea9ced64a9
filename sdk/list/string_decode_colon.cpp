// Undoing the colon escaping of string_encode_colon: ";," gives ":" and ";;"
// gives ";". Any other ";" ends the text there.
#define VEXA_MODULE "string_decode_colon"
#include "string_colon.h"
#include "vexa_internal.h"

#include <cstring>
#include <string_view>

extern "C" int VLIBStrDecodeColon(const char *text, char *out, int cbOut) {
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
    // Decoding never lengthens a text, so the input's size is enough.
    if (cbOut <= 0 || in.size() + 1 > static_cast<size_t>(cbOut)) {
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    size_t used = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != ';') {
            out[used++] = in[i];
            continue;
        }
        const char next = i + 1 < in.size() ? in[i + 1] : '\0';
        if (next == ',') {
            out[used++] = ':';
        } else if (next == ';') {
            out[used++] = ';';
        } else {
            break;
        }
        ++i;
    }
    out[used] = '\0';
    return static_cast<int>(used);
}
