/*
 * vexa/unicode.h - libvexa: unicode text helpers.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_UNICODE_H
#define VEXA_UNICODE_H

#include <unicode/umachine.h> /* UChar */

#ifdef __cplusplus
extern "C" {
#endif

struct UCollator;
typedef struct UCollator UCollator;
struct UConverter;
typedef struct UConverter UConverter;

#define VLIB_LOCALE_SIZE    32
#define VLIB_CONVERTER_COUNT 34

/* Directory of the appliance's own converter tables (ICU data directory). */
#define VEXA_ICU_DATA_DIR "/usr/vexa/share/icu"

int VLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b);
int VLIBUnicodeUTF8StrUpper(const char *src, char *dst, int cbDst);
int VLIBUnicodeUTF16StrUpper(const UChar *src, UChar **ppBuffer,
                             int *pcchCapacity);
int VLIBUnicodeUTF8StrCountChar(const char *text);
UCollator *VLIBUnicodeOpenCollator(void);
int VLIBUnicodeGetLocale(int force, char *locale);
int VEXACodepageValueParse(int type, const char *value);
UConverter *VLIBUnicodeOpenConvertor(int number);
int VLIBUnicodeStrUTF8ToCP(int number, const char *src, char *dst, int cbDst);
int VLIBUnicodeStrCPToUTF8(int number, const char *src, char *dst, int cbDst);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_UNICODE_H */
