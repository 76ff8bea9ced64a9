// Empties a file durably (creating it when missing).
#include "vexa_internal.h"

#include <cstdio>

extern "C" int VLIBFileTruncateSync(const char *path) {
    if (!path) return 0;
    std::FILE *file = std::fopen(path, "we");
    if (!file) return 0;
    std::fflush(file);
    fsync(fileno(file));
    return std::fclose(file);
}
