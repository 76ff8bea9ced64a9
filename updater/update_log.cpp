// The updater's own log, "/var/log/vexaupdate.log": one time-stamped line per
// event, kept across updates and emptied at start once it has grown too big.
#include "updater.h"

#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <sys/stat.h>

extern "C" {

void UPDTLogInit(void) {
    struct stat st;
    if (stat(SZF_UPDATE_LOG, &st) == 0 && st.st_size > UPDT_LOG_MAX_SIZE) {
        VLIBFileTruncateSync(SZF_UPDATE_LOG);
    }
}

void UPDTLogLine(const char *message) {
    if (!message) return;
    // "%Y/%m/%d %H:%M:%S" is 19 characters; an empty field when the local
    // time cannot be computed.
    char stamp[32] = "";
    const time_t now = time(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local) ||
        strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local) == 0) {
        stamp[0] = '\0';
    }
    try {
        // The time, a TAB and the message; the message is copied as it is,
        // never used as a format.
        std::string line;
        line.reserve(std::strlen(message) + 24);
        line.append(stamp).append("\t").append(message);
        // A line that cannot be written is lost; the update goes on.
        VLIBErrorLogSet(SZF_UPDATE_LOG, line.c_str());
    } catch (const std::bad_alloc &) {
    }
}

} // extern "C"
