// The converter number of the configured codepage.
#define VEXA_MODULE "conf_code_page_get"
#include "vexa_internal.h"

namespace {
// A codepage value text has at most 7 characters.
constexpr int kValueSize = 8;
} // namespace

extern "C" {

int VEXAConfCodePageGet(int type, int *pNumber) {
    if (!pNumber || type < CODEPAGE_TYPE_WIN || type > CODEPAGE_TYPE_MEDIASERVICE) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *key = type == CODEPAGE_TYPE_MEDIASERVICE ? "codepage_mediaservice" : "codepage";
    char value[kValueSize] = "";
    // A missing key leaves ERR_NOT_FOUND, a longer value ERR_BUFFER_TOO_SMALL,
    // both recorded by the reader.
    int found = VLIBFileGetKeyValue(SZF_VEXA_INFO, key, value, sizeof value, 0);
    if (found <= 0) return -1;
    if (value[0] == '\0') {
        VEXA_ERR(ERR_NOT_FOUND);
        return -1;
    }
    int number = VEXACodepageValueParse(type, value);
    if (number < 0) {
        // Not a codepage value text this system knows.
        VEXA_ERR(ERR_NOT_FOUND);
        return -1;
    }
    *pNumber = number;
    return 0;
}

} // extern "C"
