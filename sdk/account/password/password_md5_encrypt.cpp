// The MD5-crypt string of a password ("$1$" salts), the form kept in
// /etc/shadow. An existing MD5-crypt string as salt source reproduces
// itself for the same password; it is handed to crypt whole, so that a
// locked one ("!$1$...") stays unusable instead of yielding an unlocked
// hash.
#define VEXA_MODULE "user_db_set"
#include "vexa_internal.h"

#include <crypt.h>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char *kMd5Prefix = "$1$";
// After "$1$" an MD5-crypt string holds more than this many characters.
constexpr size_t kMd5MinTail = 12;

// One of the 64 salt characters for n: |n| mod 64 -> 0-9, A-Z, a-z, ".", "/".
char SaltChar(long long n) {
    static constexpr char kSaltChars[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
    const long long index = (n < 0 ? -(n % 64) : n % 64);
    return kSaltChars[index];
}

// Whether text holds an MD5-crypt string: "$1$" and, from there on, more
// than kMd5MinTail characters.
bool IsMd5Crypt(const char *text) {
    const char *start = std::strstr(text, kMd5Prefix);
    return start && std::strlen(start) > kMd5MinTail;
}

} // namespace

extern "C" char *SzSDKIWrapMD5Encrypt(const char *password, const char *saltSource) {
    if (!password || !saltSource) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    try {
        std::string salt;
        if (IsMd5Crypt(saltSource)) {
            // As it is: crypt takes the salt from it, up to the "$" after
            // the salt, and refuses anything in front of the "$1$" (a lock).
            salt = saltSource;
        } else if (saltSource[0] != '\0') {
            salt = std::string(kMd5Prefix) + saltSource;
        } else {
            const long long now = static_cast<long long>(std::time(nullptr));
            salt = kMd5Prefix;
            salt += SaltChar(now);
            salt += SaltChar(now + 10);
        }
        char *result = crypt(password, salt.c_str());
        // libxcrypt answers an unusable salt with null or a text beginning "*".
        if (!result || result[0] == '*') {
            VEXA_ERR(ERR_FAILED);
            return nullptr;
        }
        return result;
    } catch (...) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
}
