// Removing a file.
#define VEXA_MODULE "file_remove"
#include "vexa_internal.h"

#include <unistd.h>

// Removes only the given name with unlink; a null path or any unlink failure records an error and
// returns -1.
extern "C" int VLIBFileRemove(const char *path) {
    if (!path) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (unlink(path) != 0) {
        VEXA_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}
