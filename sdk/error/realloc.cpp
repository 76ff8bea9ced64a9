// Resizing a heap buffer; a buffer that cannot be resized is freed.
#define VEXA_MODULE "realloc"
#include "vexa_internal.h"

#include <cstdlib>

extern "C" void *VLIBRealloc(void *buffer, size_t cb) {
    if (cb == 0) {
        std::free(buffer);
        return nullptr;
    }
    void *resized = buffer ? std::realloc(buffer, cb) : std::malloc(cb);
    if (!resized) {
        std::free(buffer);
        VEXA_ERR(ERR_OUT_OF_MEMORY);
    }
    return resized;
}
