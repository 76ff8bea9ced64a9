// Maps a configured codepage value ("enu", "jpn", ...) and a codepage type to
// the number of the converter that serves it.
#define VEXA_MODULE "unicode_codepage_value_parse"
#include "vexa_internal.h"

#include <strings.h>
#include <syslog.h>

namespace {

struct CodepageValue {
    const char *value;
    int a; // Windows, media service and (+16) Macintosh converters
    int b; // DOS converters
};

constexpr CodepageValue kCodepageValues[] = {
    {"utf8", 0, 0},
    {"enu", 15, 2},
    {"fre", 15, 4}, {"ger", 15, 4}, {"ita", 15, 4}, {"spn", 15, 4}, {"ptb", 15, 4},
    {"dan", 15, 4}, {"nor", 15, 4}, {"sve", 15, 4}, {"nld", 15, 4}, {"ptg", 15, 4},
    {"cht", 12, 12},
    {"chs", 10, 10},
    {"jpn", 9, 9},
    {"krn", 11, 11},
    {"rus", 14, 8},
    {"plk", 13, 5}, {"hun", 13, 5},
    {"trk", 17, 6},
};

// Offset of the Macintosh converters in the converter table.
constexpr int kMacConverterOffset = 16;

} // namespace

extern "C" int VEXACodepageValueParse(int type, const char *value) {
    if (!value) {
        VLIBSyslog(LOG_ERR, "%s:%d Bad parameter (%d).", VEXA_MODULE, __LINE__, type);
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const CodepageValue *found = nullptr;
    for (const CodepageValue &entry : kCodepageValues) {
        if (strcasecmp(entry.value, value) == 0) {
            found = &entry;
            break;
        }
    }
    if (!found) return -1;

    switch (type) {
    case CODEPAGE_TYPE_WIN:
    case CODEPAGE_TYPE_MEDIASERVICE:
        return found->a;
    case CODEPAGE_TYPE_DOS:
        return found->b;
    case CODEPAGE_TYPE_MAC:
        return found->a + kMacConverterOffset;
    default:
        VLIBSyslog(LOG_ERR, "%s:%d Bad parameter (%d).", VEXA_MODULE, __LINE__, type);
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
}
