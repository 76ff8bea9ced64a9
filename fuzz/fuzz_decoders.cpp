// The one-line Base64 decoder and the colon decoder read outside text: they
// must never read or write out of bounds, and what they accept must survive
// a round trip through the matching encoder.
#include "vexa.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);

    std::vector<unsigned char> out(size);
    int cb = static_cast<int>(out.size());
    int whole = VLIBBase64DecodeOneLine(text.data(), static_cast<int>(text.size()),
                                        out.data(), &cb);
    if (cb < 0 || cb > static_cast<int>(out.size())) std::abort();
    if (whole == 1 && cb > 0 && cb <= 1533 && std::memchr(out.data(), 0, cb) == nullptr) {
        const std::string again = SzBase64EncodeOneLine(out.data(), cb);
        std::vector<unsigned char> back(out.size());
        int cbBack = static_cast<int>(back.size());
        if (VLIBBase64DecodeOneLine(again.data(), static_cast<int>(again.size()), back.data(),
                                    &cbBack) != 1 ||
            cbBack != cb || std::memcmp(back.data(), out.data(), cb) != 0)
            std::abort();
    }

    const std::string zeroEnded = text.c_str(); // up to the first NUL
    std::vector<char> decoded(zeroEnded.size() + 1);
    int n = VLIBStrDecodeColon(zeroEnded.c_str(), decoded.data(), static_cast<int>(decoded.size()));
    if (n >= 0) {
        if (n > static_cast<int>(zeroEnded.size())) std::abort();
        std::vector<char> encoded(2 * decoded.size() + 1);
        if (VLIBStrEncodeColon(decoded.data(), encoded.data(), static_cast<int>(encoded.size())) < 0)
            std::abort();
        // The decoder wants room for its whole input.
        std::vector<char> back(std::strlen(encoded.data()) + 1);
        if (VLIBStrDecodeColon(encoded.data(), back.data(), static_cast<int>(back.size())) != n ||
            std::strcmp(back.data(), decoded.data()) != 0)
            std::abort();
    }
    return 0;
}
