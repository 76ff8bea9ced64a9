// The library's one collator, opened for the library locale on first use and
// kept for the life of the process.
#define VEXA_MODULE "unicode_open_collator"
#include "vexa_internal.h"

#include <unicode/ucol.h>

namespace {

UCollator *gCollator = nullptr;

} // namespace

extern "C" UCollator *VLIBUnicodeOpenCollator(void) {
    if (gCollator) return gCollator;
    char locale[VLIB_LOCALE_SIZE];
    if (VLIBUnicodeGetLocale(0, locale) < 0) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open(locale, &status);
    if (U_FAILURE(status) || !collator) {
        if (collator) ucol_close(collator);
        VEXA_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    gCollator = collator;
    return gCollator;
}
