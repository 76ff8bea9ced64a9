// The unit's serial number, as its kernel publishes it.
#define VEXA_MODULE "external_get_serial_number"
#include "vexa_internal.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
struct CloseFile {
    void operator()(FILE *file) const { std::fclose(file); }
};
} // namespace

// Copies the first line of the kernel's serial file into szSerial without its line feed. The
// snprintf call cuts the copy to cbSerial - 1 characters. Returns 0, or -1 with the error
// recorded.
extern "C" int VEXAGetSerialNumber(char *szSerial, int cbSerial) {
    if (!szSerial || cbSerial < 2) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Every failure after the parameter check leaves an empty string.
    szSerial[0] = '\0';
    std::unique_ptr<FILE, CloseFile> file(std::fopen(SZF_SERIAL_NUMBER, "re"));
    if (!file) {
        VEXA_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // fgets reads at most SERIAL_NUMBER_MAX characters, so the rest of a longer line is never
    // read.
    char line[SERIAL_NUMBER_MAX + 1] = "";
    if (!std::fgets(line, sizeof line, file.get())) {
        VEXA_ERR(ERR_READ_FAILED);
        return -1;
    }
    line[std::strcspn(line, "\n")] = '\0';
    std::snprintf(szSerial, static_cast<size_t>(cbSerial), "%s", line);
    return 0;
}
