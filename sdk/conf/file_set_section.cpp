// Replacing a section by one built from a map, optionally under a new name.
#define VEXA_MODULE "file_set_section"
#include "file_internal.h"

extern "C" int ErrVLIBFileSetSection(const char *path, const char *oldName, const char *newName,
                                     const SzHash *psh, const char *format) {
    if (!path || !oldName || !psh) return KV_FAIL(ERR_BAD_PARAMETERS);
    return VLIBFileModifySection(path, oldName, newName, psh, 1, format);
}
