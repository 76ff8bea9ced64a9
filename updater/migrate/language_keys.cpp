// Japanese is the language of units sold for region "M" alone: the
// language, mail language and code page keys of other units that hold it,
// and those of region "M" units that hold anything else, go back to their
// defaults.
#include "migrate/config_migration.h"
#include "updater.h"

#include <cstring>
#include <strings.h>
#include <syslog.h>

namespace {

struct LanguageKey {
    const char *key;
    const char *fallback;
};
constexpr LanguageKey kKeys[] = {{"language", "def"}, {"maillang", "enu"}, {"codepage", "enu"}};
constexpr const char *kJapanese = "jpn";
constexpr int kValueSize = 32;

} // namespace

extern "C" void UPDTMigrateLanguageKeys(void) {
    char region[4] = "";
    VEXAGetSerialRegion(region, sizeof region);
    const bool regionM = std::strcmp(region, SZ_REGION_M) == 0;
    for (const LanguageKey &k : kKeys) {
        char value[kValueSize] = "";
        VLIBFileGetKeyValue(SZF_VEXA_INFO, k.key, value, sizeof value, 0);
        const bool japanese = strcasecmp(value, kJapanese) == 0;
        if (japanese == regionM) continue;
        if (VEXAINFOSetKeyValue(k.key, k.fallback) < 0)
            VLIBSyslog(LOG_ERR, "%s:%d Failed to set %s to vexainfo. vexaerr=0x%04X", "updater", __LINE__, k.key,
                       VLIBErrGet());
    }
}
