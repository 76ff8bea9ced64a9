// Appends one line to a text log file and syncs it to disk.
#define VEXA_MODULE "error_log_set"
#include "vexa_internal.h"

#include <cstdio>
#include <cstring>

// Appends text and one newline to the file at path, creating it when missing. It returns 0, or -1
// with ERR_BAD_PARAMETERS, ERR_OPEN_FAILED or ERR_WRITE_FAILED recorded.
extern "C" int VLIBErrorLogSet(const char *path, const char *text) {
    if (!path || !text) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // "a+" appends and creates the file; "e" opens it close-on-exec.
    vexa::UniqueFile file(std::fopen(path, "a+e"));
    if (!file) {
        VEXA_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    const size_t len = std::strlen(text);
    // The steps run in order and stop at the first failure: write the text, add the newline, flush
    // to the kernel, then fsync to disk.
    if (std::fwrite(text, 1, len, file.get()) != len ||
        std::fputc('\n', file.get()) == EOF || std::fflush(file.get()) != 0 ||
        fsync(fileno(file.get())) != 0) {
        VEXA_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // The handle is released so that fclose's own result can be checked.
    if (std::fclose(file.release()) != 0) {
        VEXA_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
