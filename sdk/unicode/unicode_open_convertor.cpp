// Opens the ICU converter of a converter number. The appliance's own tables
// (vexa_win_*, vexa_mac_*) live in VEXA_ICU_DATA_DIR as
// <dir>/icudt72l/<name>.cnv; ICU's built-in converters keep working beside them.
// Opened converters are cached for the life of the process.
#define VEXA_MODULE "unicode_open_convertor"
#include "vexa_internal.h"

#include <unicode/ucnv.h>
#include <unicode/putil.h>

namespace {

constexpr const char *kConverterNames[VLIB_CONVERTER_COUNT] = {
    "UTF-8",                  // 0
    "UTF-16",                 // 1
    "vexa_win_english",       // 2
    "vexa_win_greek",         // 3
    "vexa_win_westeuro",      // 4
    "vexa_win_latin2",        // 5
    "vexa_win_turkish",       // 6
    "vexa_win_icelandic",     // 7
    "vexa_win_cyrillic",      // 8
    "vexa_win_japanese",      // 9
    "vexa_win_chinsimp",      // 10
    "vexa_win_korean",        // 11
    "vexa_win_chintrad",      // 12
    "vexa_win_easteuro_1250", // 13
    "vexa_win_cyrillic_1251", // 14
    "vexa_win_westeuro_1252", // 15
    "vexa_win_greek_1253",    // 16
    "vexa_win_turkish_1254",  // 17
    "vexa_mac_eng_euro",      // 18
    "vexa_mac_greek",         // 19
    "vexa_mac_eng_euro",      // 20
    "vexa_mac_eng_euro",      // 21
    "vexa_mac_turkish",       // 22
    "vexa_mac_eng_euro",      // 23
    "vexa_mac_cyrillic",      // 24
    "vexa_mac_japanese",      // 25
    "vexa_mac_chinsimp",      // 26
    "vexa_mac_korean",        // 27
    "vexa_mac_chintrad",      // 28
    "vexa_mac_eng_euro",      // 29
    "vexa_mac_cyrillic",      // 30
    "vexa_mac_eng_euro",      // 31
    "vexa_mac_greek",         // 32
    "vexa_mac_turkish",       // 33
};

UConverter *gConverters[VLIB_CONVERTER_COUNT] = {};
bool gDataDirectorySet = false;

} // namespace

extern "C" UConverter *VLIBUnicodeOpenConvertor(int number) {
    if (number >= VLIB_CONVERTER_COUNT) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (number < 0) return nullptr; // not a number of the table
    if (gConverters[number]) return gConverters[number];

    if (!gDataDirectorySet) {
        u_setDataDirectory(VEXA_ICU_DATA_DIR);
        gDataDirectorySet = true;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(kConverterNames[number], &status);
    if (U_FAILURE(status) || !converter) {
        if (converter) ucnv_close(converter);
        VEXA_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    gConverters[number] = converter;
    return converter;
}
