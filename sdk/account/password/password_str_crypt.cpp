// The reversible scrambler of stored credentials: a rotor machine of three
// 256-entry tables (rotor, reflector, inverse rotor) built from a DES crypt
// text. Scrambling a scrambled text with the same tables gives the text back.
// The table inputs are settings (SZF_STRCRYPT_CONF) with fixed defaults.
#define VEXA_MODULE "crypt_str_crypt"
#include "vexa_internal.h"

#include <cerrno>
#include <climits>
#include <crypt.h>
#include <cstdint>
#include <cstring>
#include <syslog.h>

namespace {

constexpr int kTableSize = 256;
constexpr size_t kCryptTextLength = 13;

struct TableInputs {
    char word[64] = "VexaNAS";
    char salt[3] = "vx";
    uint32_t seed = 123456789;
    uint32_t multiplier = 5;
    uint32_t modulus = 65521;
};

// Reads one numeric setting; a missing key keeps the default. False for a
// value that is not a decimal number fitting 32 bits.
bool ReadNumber(const char *key, uint32_t *value) {
    char text[16] = "";
    const int found = VLIBFileGetKeyValue(SZF_STRCRYPT_CONF, key, text, sizeof text, 0);
    if (found == 0) return true;
    if (found < 0) return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || n > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

// The settings over the defaults. False (error recorded) when the file
// holds a value that cannot be used.
bool LoadInputs(TableInputs *in) {
    if (access(SZF_STRCRYPT_CONF, F_OK) != 0) return true;
    char salt[sizeof in->salt + 1] = "";
    int found = VLIBFileGetKeyValue(SZF_STRCRYPT_CONF, "strcrypt_word", in->word, sizeof in->word, 0);
    if (found < 0) return false;
    if (found == 0) std::strcpy(in->word, TableInputs().word);
    found = VLIBFileGetKeyValue(SZF_STRCRYPT_CONF, "strcrypt_salt", salt, sizeof salt, 0);
    if (found < 0) return false;
    if (found > 0) {
        if (std::strlen(salt) != 2) {
            VEXA_ERR(ERR_BAD_FORMAT);
            return false;
        }
        std::memcpy(in->salt, salt, sizeof in->salt);
    }
    if (!ReadNumber("strcrypt_seed", &in->seed) || !ReadNumber("strcrypt_multiplier", &in->multiplier) ||
        !ReadNumber("strcrypt_modulus", &in->modulus) || in->modulus == 0) {
        VEXA_ERR(ERR_BAD_FORMAT);
        return false;
    }
    return true;
}

struct Tables {
    uint8_t rotor[kTableSize];
    uint8_t reflector[kTableSize];
    uint8_t inverse[kTableSize];
};

bool BuildTables(const TableInputs &in, Tables *t) {
    const char *text = crypt(in.word, in.salt);
    if (!text || text[0] == '*' || std::strlen(text) < kCryptTextLength) {
        VEXA_ERR(ERR_FAILED);
        return false;
    }
    uint32_t state = in.seed;
    for (size_t i = 0; i < kCryptTextLength; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        state = static_cast<uint32_t>(i) + state * c;
    }
    // Whether reflector entry i is paired yet: the reflector's own zero
    // cannot tell, since pairing with entry 0 stores a 0.
    bool paired[kTableSize] = {};
    for (int k = 0; k < kTableSize; ++k) {
        t->rotor[k] = static_cast<uint8_t>(k);
        t->reflector[k] = 0;
    }
    for (int k = 0; k < kTableSize; ++k) {
        const int b = kTableSize - 1 - k;
        state = state * in.multiplier + static_cast<unsigned char>(text[k % kCryptTextLength]);
        const uint32_t v = state % in.modulus;
        const int swap = static_cast<int>((v % 256) % static_cast<uint32_t>(b + 1));
        std::swap(t->rotor[b], t->rotor[swap]);
        // By the time b reaches 0 every entry is paired (an even count of
        // entries pairs up completely); entry 0 has no partner left to take,
        // so it is never drawn against a modulus of 0.
        if (paired[b] || b == 0) continue;
        int e = static_cast<int>(((v / 256) % 256) % static_cast<uint32_t>(b));
        while (paired[e]) e = (e + 1) % b;
        t->reflector[b] = static_cast<uint8_t>(e);
        t->reflector[e] = static_cast<uint8_t>(b);
        paired[b] = paired[e] = true;
    }
    for (int k = 0; k < kTableSize; ++k) t->inverse[t->rotor[k]] = static_cast<uint8_t>(k);
    return true;
}

} // namespace

extern "C" int VEXAStrCrypt(const char *text, char *out, int cbOut) {
    if (!text || !out) {
        VLIBSyslog(LOG_ERR, "%s %s(%d): wrong parameters", VEXA_MODULE, "VEXAStrCrypt", __LINE__);
        return -1;
    }
    const size_t length = std::strlen(text);
    if (cbOut <= 0 || length >= static_cast<size_t>(cbOut)) {
        VLIBSyslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", VEXA_MODULE, "VEXAStrCrypt", __LINE__);
        return -1;
    }
    TableInputs inputs;
    Tables tables;
    if (!LoadInputs(&inputs) || !BuildTables(inputs, &tables)) return -1;

    std::memset(out, 0, static_cast<size_t>(cbOut));
    unsigned int i = 0, j = 0;
    for (size_t n = 0; n < length; ++n) {
        const unsigned int c = static_cast<unsigned char>(text[n]);
        const unsigned int r = tables.rotor[(c + i) & 0xFF];
        const unsigned int f = tables.reflector[(r + j) & 0xFF];
        const unsigned int x = tables.inverse[(f - j) & 0xFF];
        out[n] = static_cast<char>((x - i) & 0xFF);
        if (++i == kTableSize) {
            i = 0;
            j = (j + 1) & 0xFF;
        }
    }
    return 0;
}
