// The library locale: a process-wide name (empty = ICU's root locale) that
// must be one of the supported names before case mapping or collation use it.
#define VEXA_MODULE "unicode_get_locale"
#include "vexa_internal.h"

#include <cstring>

namespace {

char gLocale[VLIB_LOCALE_SIZE] = "";
bool gLocaleChecked = false;

constexpr const char *kSupportedLocales[] = {
    "", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT",
    "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};

} // namespace

extern "C" int VLIBUnicodeGetLocale(int force, char *locale) {
    if (!locale) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memcpy(locale, gLocale, sizeof gLocale);
    if (!force && gLocaleChecked) return 1;
    for (const char *name : kSupportedLocales) {
        if (std::strcmp(gLocale, name) == 0) {
            gLocaleChecked = true;
            return 1;
        }
    }
    VEXA_ERR(ERR_NOT_FOUND);
    return -1;
}
