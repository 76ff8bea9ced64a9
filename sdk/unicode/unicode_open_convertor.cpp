// Opens the ICU converter of a converter number. The appliance's own tables
// (vexa_win_*, vexa_mac_*) live in <dir>/icudt72l/<name>.cnv, <dir> being
// the share/icu folder of the prefix the shared library is installed under
// (<prefix>/lib/libvexa.so.1 -> <prefix>/share/icu, "/usr/vexa/share/icu"
// on the appliance), or VEXA_ICU_DATA_DIR where that folder holds no tables
// (a build tree, a program with the static library); ICU's built-in
// converters keep working beside them. Opened converters are cached for the
// life of the process.
#define VEXA_MODULE "unicode_open_convertor"
#include "vexa_internal.h"

#include <string>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unicode/putil.h>

namespace {

// The share/icu folder beside the lib folder of the shared library holding
// this code, when it has the tables. Only the shared library's own path
// counts (as the loader found it); a program's path (argv[0] for the main
// program) is never trusted to name a data folder.
std::string ConverterDataDir() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&VLIBUnicodeOpenConvertor), &info) == 0 || !info.dli_fname) {
        return VEXA_ICU_DATA_DIR;
    }
    std::string path = info.dli_fname;
    const size_t file = path.rfind('/');
    if (path.empty() || path[0] != '/' || path.compare(file + 1, 8, "libvexa.") != 0) return VEXA_ICU_DATA_DIR;
    const size_t lib = path.rfind('/', file - 1);
    if (lib == std::string::npos) return VEXA_ICU_DATA_DIR;
    std::string dir = path.substr(0, lib) + "/share/icu";
    struct stat st;
    if (::stat((dir + "/" U_ICUDATA_NAME).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return VEXA_ICU_DATA_DIR;
    return dir;
}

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
        u_setDataDirectory(ConverterDataDir().c_str());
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
