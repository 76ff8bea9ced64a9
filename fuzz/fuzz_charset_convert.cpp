// zonelist's character-set layer: any bytes converted between any two
// slots (invalid UTF-8, odd-length UCS-2, unmappable characters), and
// composed and decomposed as UCS-2.
#include "charset/charset.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const charset_t from = data[0] % MAX_CHARSETS, to = data[1] % MAX_CHARSETS;
    const char *text = reinterpret_cast<const char *>(data + 2);
    const size_t length = size - 2;
    std::vector<char> out(1 + (data[0] ^ data[1]) * 8);
    convert_string(from, to, text, length, out.data(), out.size());
    char *allocated = nullptr;
    if (convert_string_allocate(from, to, text, length, &allocated) >= 0) std::free(allocated);
    std::vector<ucs2_t> units(length / 2 + 1);
    if (length) std::memcpy(units.data(), text, length - length % 2);
    std::vector<ucs2_t> normalised(length + 2);
    size_t outlen = normalised.size() * 2;
    ucs2_precompose(units.data(), length, normalised.data(), &outlen);
    outlen = normalised.size() * 2;
    ucs2_decompose(units.data(), length, normalised.data(), &outlen);
    return 0;
}
