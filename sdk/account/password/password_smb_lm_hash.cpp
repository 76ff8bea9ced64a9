// The LM hash of a password: upper-cased, converted to the configured
// codepage, cut or padded to 14 bytes, and each 7-byte half used as a DES
// key to encrypt the constant "KGS!@#$%".
#define VEXA_MODULE "encoding_smb_lm_hash"
#include "vexa_internal.h"

#include <algorithm>
#include <cstring>
#include <nettle/des.h>

namespace {

constexpr int kTextSize = 128;
constexpr size_t kLmPasswordLength = 14;
constexpr uint8_t kLmConstant[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// The standard expansion of 7 key bytes into a DES key: eight 7-bit groups,
// each shifted left by one (the low bit is the parity bit, which DES ignores).
void ExpandDesKey(const uint8_t in[7], uint8_t out[8]) {
    out[0] = in[0] >> 1;
    out[1] = static_cast<uint8_t>(((in[0] & 0x01) << 6) | (in[1] >> 2));
    out[2] = static_cast<uint8_t>(((in[1] & 0x03) << 5) | (in[2] >> 3));
    out[3] = static_cast<uint8_t>(((in[2] & 0x07) << 4) | (in[3] >> 4));
    out[4] = static_cast<uint8_t>(((in[3] & 0x0F) << 3) | (in[4] >> 5));
    out[5] = static_cast<uint8_t>(((in[4] & 0x1F) << 2) | (in[5] >> 6));
    out[6] = static_cast<uint8_t>(((in[5] & 0x3F) << 1) | (in[6] >> 7));
    out[7] = in[6] & 0x7F;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(out[i] << 1);
}

void EncryptConstant(const uint8_t half[7], uint8_t out[8]) {
    uint8_t key[8];
    ExpandDesKey(half, key);
    des_ctx ctx;
    // The all-zero key of an empty half is a weak DES key; LM uses it all the
    // same, so the weak-key answer is of no interest.
    (void)nettle_des_set_key(&ctx, key);
    nettle_des_encrypt(&ctx, sizeof kLmConstant, out, kLmConstant);
}

} // namespace

extern "C" int VEXAEncodingSmbLMHash(const char *password, unsigned char *hash, int cbHash) {
    if (!password || !hash) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (cbHash < VEXA_SMB_HASH_SIZE) {
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    char upper[kTextSize] = "";
    if (VLIBUnicodeUTF8StrUpper(password, upper, sizeof upper) < 0) return -1;
    if (password[0] != '\0' && upper[0] == '\0') {
        VEXA_ERR(ERR_BUFFER_TOO_SMALL); // longer than the working buffer
        return -1;
    }
    // Without a configured codepage the text stays UTF-8 (converter 0).
    int codepage = 0;
    if (VEXAConfCodePageGet(CODEPAGE_TYPE_WIN, &codepage) != 0) codepage = 0;
    char converted[kTextSize] = "";
    if (VLIBUnicodeStrUTF8ToCP(codepage, upper, converted, sizeof converted) < 0) return -1;
    if (upper[0] != '\0' && converted[0] == '\0') {
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }

    uint8_t text[kLmPasswordLength] = {};
    std::memcpy(text, converted, std::min(std::strlen(converted), kLmPasswordLength));
    EncryptConstant(text, hash);
    EncryptConstant(text + 7, hash + 8);
    return 0;
}
