// The NT hash of a password: MD4 of its UTF-16 code units, little-endian,
// at most 127 of them. A character outside the Basic Multilingual Plane is
// two units (a surrogate pair), as Samba and Windows hash it.
#define VEXA_MODULE "encoding_smb_md4hash"
#include "vexa_internal.h"

#include <cstring>
#include <nettle/md4.h>
#include <syslog.h>

namespace {

constexpr int kMaxUnits = 127;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void PutUnit(uint8_t *out, size_t index, unsigned int unit) {
    out[2 * index] = static_cast<uint8_t>(unit & 0xFF);
    out[2 * index + 1] = static_cast<uint8_t>(unit >> 8);
}

// Decodes one- to four-byte UTF-8 sequences into UTF-16 units (as
// little-endian byte pairs), at most kMaxUnits; a four-byte sequence
// (U+10000 to U+10FFFF) becomes a surrogate pair, which is never cut in
// half at the limit. Stops at the first sequence it cannot take, logging
// where; the units before it stay.
size_t DecodeUnits(const char *password, uint8_t *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(password);
    size_t units = 0;
    while (*p && units < kMaxUnits) {
        unsigned int unit;
        if (p[0] < 0x80) {
            unit = p[0];
            p += 1;
        } else if ((p[0] & 0xE0) == 0xC0 && IsContinuation(p[1])) {
            unit = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if ((p[0] & 0xF0) == 0xE0 && IsContinuation(p[1]) && IsContinuation(p[2])) {
            unit = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            p += 3;
        } else if ((p[0] & 0xF8) == 0xF0 && IsContinuation(p[1]) && IsContinuation(p[2]) &&
                   IsContinuation(p[3]) &&
                   ((p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12) - 0x10000u < 0x100000u) {
            if (units + 2 > kMaxUnits) break;
            const unsigned int code = (((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                                       ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu)) - 0x10000u;
            PutUnit(out, units++, 0xD800u | (code >> 10));
            PutUnit(out, units++, 0xDC00u | (code & 0x3FFu));
            p += 4;
            continue;
        } else {
            // The password itself never reaches the log, only its length.
            VLIBSyslog(LOG_ERR, "%s:%d Bad UTF-8 character after [%d]-th character of string: [%zu bytes]",
                       VEXA_MODULE, __LINE__, static_cast<int>(units), std::strlen(password));
            break;
        }
        PutUnit(out, units++, unit);
    }
    return units;
}

} // namespace

extern "C" int VEXAEncodingSmbMD4Hash(const char *password, unsigned char *hash, int cbHash) {
    if (!password || !hash) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (cbHash < VEXA_SMB_HASH_SIZE) {
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    uint8_t units[2 * kMaxUnits];
    const size_t count = DecodeUnits(password, units);
    md4_ctx ctx;
    nettle_md4_init(&ctx);
    nettle_md4_update(&ctx, 2 * count, units);
    nettle_md4_digest(&ctx, MD4_DIGEST_SIZE, hash);
    return 0;
}
