// The process-wide error state: last code, module, line and the call stack
// captured when the error was set.
#define VEXA_MODULE "err_set"
#include "vexa_internal.h"

#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <fcntl.h>
#include <syslog.h>

namespace {

int gErrCode = 0;
const char *gErrModule = nullptr;
int gErrLine = 0;
int gFrameCount = 0;
char **gFrameText = nullptr; // one block from backtrace_symbols()

} // namespace

extern "C" {

// The stack is captured here, not in a helper, so that the first frame is
// this function's own.
void VLIBErrSet(int code, const char *module, int line) {
    gErrCode = code;
    gErrModule = module;
    gErrLine = line;
    VLIBErrBacktraceFree();
    void *frames[VLIB_ERR_MAX_FRAMES];
    gFrameCount = backtrace(frames, VLIB_ERR_MAX_FRAMES);
    // Without memory for the texts the count stays and no text is printed.
    gFrameText = backtrace_symbols(frames, gFrameCount);
}

void VLIBErrSetCode(int code) { VLIBErrSet(code, nullptr, 0); }

int VLIBErrGet(void) { return gErrCode; }

const char *VLIBErrGetFile(void) { return gErrModule; }

int VLIBErrGetLine(void) { return gErrLine; }

void VLIBErrBacktraceFree(void) {
    std::free(gFrameText);
    gFrameText = nullptr;
}

void VLIBErrBacktracePuts(void) {
    if (!gFrameText) return;
    for (int i = 0; i < gFrameCount; ++i) std::puts(gFrameText[i]);
}

void VLIBErrBacktracePrint(void) {
    if (!gFrameText) return;
    vexa::UniqueFd console(open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    for (int i = 0; i < gFrameCount; ++i) {
        if (console) dprintf(console.get(), "%s\n", gFrameText[i]);
        VLIBSyslog(LOG_ERR, "%s\n", gFrameText[i]);
    }
}

} // extern "C"
