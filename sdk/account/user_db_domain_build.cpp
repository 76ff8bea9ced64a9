// The domain accounts into the user set's name database, when the
// appliance is a domain member and Samba runs.
#define VEXA_MODULE "user_db_domain_build"
#include "account_internal.h"

#include <cerrno>

namespace vexa::account {

// The call does nothing and returns 0 unless DomainActive holds. Each name before the first colon
// is stored in pPWDName with the line name + ":x:-1:-1:::". A name that cannot be upper-cased
// aborts the build, unlike in the passwd build.
int UserDBDomainBuild(VEXAUSERDB *set) {
    if (!DomainActive()) return 0;
    UniqueFile file(std::fopen(SZF_DOMAIN_USER, "re"));
    if (!file) {
        ACC_LOG(LOG_ERR, "fopen(%s) failed. %s", SZF_DOMAIN_USER, std::strerror(errno));
        return ACC_FAIL(ERR_OPEN_FAILED);
    }
    LineFile lines(file.get());
    std::string_view line;
    char key[984];
    int stored = 0;
    while (lines.Next(&line)) {
        const size_t colon = line.find(':');
        // Lines without a colon, or with an empty or NUL-holding name, are skipped silently.
        if (colon == std::string_view::npos) continue;
        const std::string name(line.substr(0, colon));
        if (name.empty() || name.find('\0') != std::string::npos) continue;
        const int cbKey = UpperKey(name.c_str(), key, sizeof(key));
        if (cbKey < 0) {
            ACC_LOG(LOG_ERR, "VLIBUnicodeUTF8StrUpper failed, str=%s", name.c_str());
            return -1;
        }
        if (SetText(set->pPWDName, key, cbKey, name + ":x:-1:-1:::") != 0) {
            ACC_LOG(LOG_ERR, "VEXABDbSet failed, str=%s. vexaerr=0x%04X", name.c_str(), VLIBErrGet());
            return -1;
        }
        ++stored;
    }
    // An empty domain file is only logged; the result is still that of setting the expiry time.
    if (stored == 0) ACC_LOG(LOG_ERR, "domain user build nothing");
    return VEXABDbDomainExpireTimeSet(set->pPWDName);
}

} // namespace vexa::account
