// Whether a text is an MD5-crypt string: it contains "$1$" and the text
// from there on is longer than 12 characters.
#define VEXA_MODULE "user_is_passwd_md5encrypt"
#include "account/account_internal.h"

extern "C" int VEXAUserIsPasswdMD5Encrypt(const char *text) try {
    if (!text) return 0;
    const char *at = std::strstr(text, "$1$");
    return at && std::strlen(at) > 12 ? 1 : 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
