// Whether a key of a settings file holds a given text (ASCII case ignored).
#define VEXA_MODULE "file_key_value_is"
#include "file_internal.h"

#include <strings.h>

extern "C" int VLIBFileKeyValueIs(const char *path, const char *key, const char *text) {
    if (!path || !key || !text) return 0;
    char value[512];
    if (VLIBFileGetKeyValue(path, key, value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, text) == 0 ? 1 : 0;
}
