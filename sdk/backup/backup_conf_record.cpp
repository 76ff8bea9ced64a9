// The values of a set's keys as its record holds them.
#define VEXA_MODULE "backup_conf_record"
#include "backup_internal.h"

#include <cerrno>
#include <climits>

namespace vexa::backup {

// The result is never null: a missing map or key gives "".
const char *MapText(const SzHash *psh, const char *key) {
    const char *value = psh ? SzVLIBSzHashGetValue(psh, key) : nullptr;
    return value ? value : "";
}

// A missing key gives def, but a value with no digits gives 0 from strtoll. Out-of-range values
// are clamped: "5000000000" gives INT32_MAX.
int32_t MapNumber(const SzHash *psh, const char *key, int32_t def) {
    const char *value = psh ? SzVLIBSzHashGetValue(psh, key) : nullptr;
    if (!value) return def;
    // strtoll sets errno to ERANGE on overflow, so the caller's errno is restored.
    const int saved = errno;
    const long long n = std::strtoll(value, nullptr, 10);
    errno = saved;
    if (n < INT32_MIN) return INT32_MIN;
    if (n > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(n);
}

} // namespace vexa::backup
