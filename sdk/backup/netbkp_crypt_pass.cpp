// The network backup's crypt of a password: traditional DES crypt with a
// salt of four letters (the DES crypt takes the first two). The salt is a
// setting (SZF_NETBKP_CRYPT_CONF) with a fixed default, which every program
// that checks such a credential shares.
#define VEXA_MODULE "netbkp_crypt_pass"
#include "backup_internal.h"

#include <algorithm>
#include <crypt.h>
#include <unistd.h>

namespace {

constexpr const char *kSaltKey = "netbkp_crypt_salt";
constexpr const char *kDefaultSalt = "VxBk";
constexpr size_t kSaltLength = 4;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The salt setting over the default. False (error recorded) when the file
// holds a salt that is not four letters or cannot be read.
bool LoadSalt(char (&salt)[kSaltLength + 1]) {
    std::memcpy(salt, kDefaultSalt, kSaltLength + 1);
    if (access(SZF_NETBKP_CRYPT_CONF, F_OK) != 0) return true;
    char text[kSaltLength + 2] = "";
    const int found = VLIBFileGetKeyValue(SZF_NETBKP_CRYPT_CONF, kSaltKey, text, sizeof text, 0);
    if (found == 0) return true;
    if (found < 0 && VLIBErrGet() != ERR_BUFFER_TOO_SMALL) return false;
    if (found < 0 || std::strlen(text) != kSaltLength ||
        !std::all_of(text, text + kSaltLength, IsAsciiLetter)) {
        VEXA_ERR(ERR_BAD_FORMAT);
        return false;
    }
    std::memcpy(salt, text, kSaltLength + 1);
    return true;
}

} // namespace

extern "C" int VEXANetBkpCryptPass(const char *password, char *out, int cbOut) {
    if (!password || !out || cbOut < 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memset(out, 0, static_cast<size_t>(cbOut));
    char salt[kSaltLength + 1];
    if (!LoadSalt(salt)) return -1;
    const char *text = crypt(password, salt);
    if (!text || text[0] == '*') {
        VEXA_ERR(ERR_FAILED);
        VLIBSyslog(LOG_ERR, "%s(%d): crypt() failed!!", "VEXANetBkpCryptPass", __LINE__);
        return -1;
    }
    const size_t length = std::strlen(text);
    // A credential cut short would be another credential.
    if (length >= static_cast<size_t>(cbOut)) {
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(out, text, length + 1);
    return static_cast<int>(length);
}
