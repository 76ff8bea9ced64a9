// The updater's own log, "/var/log/vexaupdate.log": one time-stamped line per
// event, kept across updates and emptied at start once it has grown too big.
// Like the other reporting files it is written only as a regular file of
// our own, 0644, never through a link (conf/file_fixed.h).
#include "updater.h"

#include "conf/file_fixed.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kLogMode = 0644;

// Appends the line and a line feed and syncs them (what VLIBErrorLogSet
// does, on a descriptor opened safely). False when any step fails.
bool AppendLine(const std::string &line) {
    const int fd = vexa::FixedFileOpen(SZF_UPDATE_LOG, O_WRONLY | O_APPEND, kLogMode);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

} // namespace

extern "C" {

void UPDTLogInit(void) {
    struct stat st;
    // A missing log stays missing; a link or a file not of ours in its place
    // is made anew (empty) by the safe open.
    if (lstat(SZF_UPDATE_LOG, &st) != 0) return;
    if (S_ISREG(st.st_mode) && st.st_size <= UPDT_LOG_MAX_SIZE) return;
    bool replaced = false;
    const int fd = vexa::FixedFileOpen(SZF_UPDATE_LOG, O_WRONLY, kLogMode, &replaced);
    if (fd < 0) return;
    struct stat own;
    if (!replaced && fstat(fd, &own) == 0 && own.st_size > UPDT_LOG_MAX_SIZE && ftruncate(fd, 0) == 0) fsync(fd);
    close(fd);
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
        AppendLine(line);
    } catch (const std::bad_alloc &) {
    }
}

} // extern "C"
