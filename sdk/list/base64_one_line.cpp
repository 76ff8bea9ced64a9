// Base64 (standard alphabet, "=" padding) of short texts on one line.
#define VEXA_MODULE "base64_one_line"
#include "vexa_internal.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The encoder's one result buffer: 2048 bytes hold the Base64 text of 1533
// bytes (511 groups of four characters) and its terminator.
constexpr int kEncodedSize = 2048;
constexpr int kMaxEncodeInput = (kEncodedSize - 1) / 4 * 3;
char gEncoded[kEncodedSize];

// The 6-bit value of a Base64 character, or -1.
int Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

extern "C" {

char *SzBase64EncodeOneLine(const unsigned char *data, int cb) {
    if (!data) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // Longer input could not fit the result buffer.
    if (cb < 0 || cb > kMaxEncodeInput) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    std::memset(gEncoded, 0, sizeof gEncoded);
    char *out = gEncoded;
    // A zero byte at the start of a group ends the input.
    for (int i = 0; i < cb && data[i] != 0; i += 3) {
        const int n = cb - i < 3 ? cb - i : 3;
        const unsigned b0 = data[i];
        const unsigned b1 = n > 1 ? data[i + 1] : 0;
        const unsigned b2 = n > 2 ? data[i + 2] : 0;
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        *out++ = n > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
        *out++ = n > 2 ? kAlphabet[b2 & 0x3F] : '=';
    }
    return gEncoded;
}

int VLIBBase64DecodeOneLine(const char *text, int cch, unsigned char *out, int *pcbOut) {
    if (!pcbOut) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    const int capacity = *pcbOut;
    *pcbOut = 0;
    if (!text || !out || cch < 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    int written = 0;
    for (int i = 0; i < cch; i += 4) {
        if (cch - i < 4) break; // an incomplete final group
        const bool last = cch - i == 4;
        int value[4];
        int bytes = 3;
        bool valid = true;
        for (int k = 0; k < 4 && valid; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            value[k] = Sextet(c);
            if (value[k] >= 0) {
                // Nothing but "=" may follow padding.
                valid = bytes == 3;
            } else if (c == '=' && last && k >= 2) {
                value[k] = 0;
                if (bytes == 3) bytes = k - 1;
            } else {
                valid = false;
            }
        }
        if (!valid) break;
        const unsigned group = (unsigned(value[0]) << 18) | (unsigned(value[1]) << 12) |
                               (unsigned(value[2]) << 6) | unsigned(value[3]);
        for (int k = 0; k < bytes; ++k) {
            if (written >= capacity) {
                *pcbOut = written;
                return 0;
            }
            out[written++] = static_cast<unsigned char>(group >> (16 - 8 * k));
        }
        if (last) {
            *pcbOut = written;
            return 1;
        }
    }
    *pcbOut = written;
    return cch == 0 ? 1 : 0;
}

} // extern "C"
