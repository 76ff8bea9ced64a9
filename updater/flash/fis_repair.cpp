// The one-off repair of the FIS directory of junior boards installed with
// build 284 or earlier: the directory is rewritten from the layout those
// boards were made with.
#include "flash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kProgram = "updater";

struct BuiltInEntry {
    const char *name;
    uint32_t flashAddr;
    uint32_t size;
    uint32_t dataLength;
};

constexpr BuiltInEntry kJuniorLayout[] = {
    {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},
    {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
    {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},
    {"vendor", 0xFFED0000, 0x10000, 0x10000},
    {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000},
    {"FIS Directory", 0xFFFF0000, 0x10000, 0x600},
};
constexpr size_t kEntries = sizeof kJuniorLayout / sizeof kJuniorLayout[0];
static_assert(kEntries * sizeof(FisEntry) == 1536);

// Loads at its flash address, no entry point, no checksums.
void BuildDirectory(FisEntry (&directory)[kEntries]) {
    std::memset(directory, 0, sizeof directory);
    for (size_t i = 0; i < kEntries; ++i) {
        const BuiltInEntry &in = kJuniorLayout[i];
        FisEntry &out = directory[i];
        std::memcpy(out.szName, in.name, std::strlen(in.name));
        out.ulFlashAddr = in.flashAddr;
        out.ulMemAddr = in.flashAddr;
        out.ulSize = in.size;
        out.ulDataLength = in.dataLength;
    }
}

// Unlocks, erases and writes the directory device; the caller locks it
// again whatever happens.
int Rewrite(const char *device) {
    if (VEXAMTDUnlockPartition(device) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s) VEXAMTDUnlockPartition(%s) fail", kProgram, __LINE__,
                   "RecoverFISDirTable_K310Plus_V284", device);
        return -1;
    }
    if (VEXAMTDErasePartition(device) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s) VEXAMTDErasePartition(%s) fail", kProgram, __LINE__,
                   "RecoverFISDirTable_K310Plus_V284", device);
        return -1;
    }
    flash::Fd fd(open(device, O_WRONLY | O_CLOEXEC));
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s) open(%s) fail", kProgram, __LINE__, "RecoverFISDirTable_K310Plus_V284",
                   device);
        VLIBErrSetCode(ERR_OPEN_FAILED);
        return -1;
    }

    FisEntry directory[kEntries];
    BuildDirectory(directory);
    const auto *bytes = reinterpret_cast<const unsigned char *>(directory);
    size_t written = 0;
    while (written < sizeof directory) {
        ssize_t n = write(fd.get(), bytes + written, sizeof directory - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            VLIBSyslog(LOG_ERR, "%s:%d(%s) write(%s) fail", kProgram, __LINE__, "RecoverFISDirTable_K310Plus_V284",
                       device);
            // The repair's callers know a failed write by this code (0x0A00).
            VLIBErrSetCode(ERR_READ_FAILED);
            return -1;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

extern "C" int RecoverFISDirTable_K310Plus_V284(void) {
    const char *device = gszDevMtdPartition;
    int result = Rewrite(device);
    VEXAMTDLockPartition(device);
    return result;
}
