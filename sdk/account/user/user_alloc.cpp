// The user record: one block, the header followed by its texts; absent
// texts point to the block's last byte, which is zero.
#define VEXA_MODULE "user_alloc"
#include "account/account_internal.h"

#include <climits>

namespace {

// Reports whether text points into the user's current block; a null text or a null user gives
// false.
bool Inside(const void *text, const VEXAUSER *user) {
    if (!text || !user) return false;
    const auto *p = static_cast<const char *>(text);
    const auto *base = reinterpret_cast<const char *>(user);
    return p >= base && p < base + user->cbAlloc;
}

} // namespace

extern "C" int VEXAUserAlloc(VEXAUSER **ppUser, const char *name, const char *passwd, int uid,
                             int gid, const char *desc, const char *home, const char *shell,
                             int expire, const char *mail, int privilege) try {
    if (!ppUser || !name || !*name) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXAUSER *old = *ppUser;
    const char *texts[] = {name, passwd, desc, home, shell, mail};
    // The header plus one byte for the shared empty text, then each non-empty text adds its length
    // and terminator: name "bob" with every other text null needs sizeof(VEXAUSER) + 1 + 4.
    size_t need = sizeof(VEXAUSER) + 1;
    for (const char *text : texts) {
        // A text inside the old block would be moved or overwritten by the reallocation and
        // copying below, so it is rejected.
        if (Inside(text, old)) return ACC_FAIL(ERR_BAD_PARAMETERS);
        if (text && *text) need += std::strlen(text) + 1;
    }
    // The size is passed on as an int.
    if (need > INT_MAX) return ACC_FAIL(ERR_BAD_PARAMETERS);
    void *block = old;
    int cbAlloc = old ? old->cbAlloc : 0;
    if (VEXACheckAndRealloc(&block, &cbAlloc, static_cast<int>(need)) != 0) {
        *ppUser = nullptr;
        return -1;
    }
    auto *user = static_cast<VEXAUSER *>(block);
    char *bytes = static_cast<char *>(block);
    // The empty text uses the size left in cbAlloc by the call, so it sits at the block's actual
    // last byte.
    char *empty = bytes + cbAlloc - 1;
    *empty = '\0';
    char *next = bytes + sizeof(VEXAUSER);
    // Copies each non-empty text right after the previous one, so the calls below fix the layout;
    // null or empty texts share the empty byte.
    auto place = [&](const char *text) -> char * {
        if (!text || !*text) return empty;
        const size_t length = std::strlen(text) + 1;
        std::memcpy(next, text, length);
        char *placed = next;
        next += length;
        return placed;
    };
    user->szName = place(name);
    user->szPasswd = place(passwd);
    user->szDesc = place(desc);
    user->szHome = place(home);
    user->szShell = place(shell);
    user->szMail = place(mail);
    user->uid = uid;
    user->gid = gid;
    user->expire = expire;
    user->privilege = privilege;
    user->type = vexa::account::IsDomainName(name) ? AUTH_DOMAIN : AUTH_LOCAL;
    // Stored so the next call can reuse the block and check for aliasing.
    user->cbAlloc = cbAlloc;
    *ppUser = user;
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
