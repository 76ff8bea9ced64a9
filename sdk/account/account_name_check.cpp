// The name check of accounts, groups and shares: one rule, three limits
// (64 characters for users, 15 for groups, 32 for shares).
#define VEXA_MODULE "account_name_check"
#include "account_internal.h"

namespace vexa::account {

bool NameCheck(const char *name, int limit) {
    if (!name || !*name) return false;
    const int count = VLIBUnicodeUTF8StrCountChar(name);
    if (count <= 0 || count > limit) return false;
    const size_t length = std::strlen(name);
    if (name[0] == ' ' || name[0] == '-' || name[length - 1] == ' ') return false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) continue;
        const bool ok = c == ' ' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
                        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

} // namespace vexa::account
