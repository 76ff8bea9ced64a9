// Old firmware kept code pages as DOS code page numbers; the new firmware
// keeps three-letter language codes, and no Macintosh code page key.
#include "migrate/service_migration.h"
#include "updater.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

constexpr int kValueSize = 8;
constexpr const char *kDefaultNumber = "850";
constexpr const char *kDefaultCode = "enu";

struct CodePage {
    long number;
    const char *code;
};
constexpr CodePage kCodePages[] = {
    {852, "plk"}, {866, "rus"}, {932, "jpn"}, {936, "chs"}, {949, "krn"}, {950, "cht"}, {1254, "trk"},
};

const char *CodeOf(long number) {
    for (const CodePage &page : kCodePages) {
        if (page.number == number) return page.code;
    }
    return kDefaultCode;
}

} // namespace

extern "C" void UPDTConvertCodepageKey(const char *key) {
    char value[kValueSize] = "";
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, key, value, sizeof value, 0) <= 0 || value[0] == '\0') {
        std::strcpy(value, kDefaultNumber);
    }
    // A language code already there (an update cut off after this step and
    // run again) stays: read as a number it would become "enu".
    if (VEXACodepageValueParse(CODEPAGE_TYPE_WIN, value) >= 0) return;
    const char *code = CodeOf(std::strtol(value, nullptr, 10));
    if (VEXAINFOSetKeyValue(key, code) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) Failed to set key [%s] to value [%s]", "updater", __LINE__, key, code);
    }
}

extern "C" void UPDTMigrateCodepageKeys(void) {
    UPDTConvertCodepageKey("codepage");
    UPDTConvertCodepageKey("codepage_mediaservice");
    VLIBFileRemoveKey(SZF_VEXA_INFO, "codepage_apple");
}
