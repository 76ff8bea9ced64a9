// The progress file "/tmp/update.progress": one record "<stage>:<percent>:"
// rewritten in place at every step while the web interface polls it. Writers
// and the reader serialise through an exclusive lock on the file itself.
//
// "/tmp" is everyone's: the file is written only as a regular file of our
// own (conf/file_fixed.h), 0644; a lock on it that is not given up within
// the retries is another's, and the record then goes into a new file put in
// its place, so that the reader always finds the record the updater reached.
#include "updater.h"

#include "conf/file_fixed.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Retries of a refused lock, and the pause after each refused retry.
constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;
constexpr mode_t kReportMode = 0644;

bool TryLock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Takes the lock; with wait, retries at once and then after a short pause
// each time, kLockRetries retries in all.
bool Lock(int fd, int wait) {
    if (TryLock(fd)) return true;
    if (!wait) return false;
    for (int retry = 0; retry < kLockRetries; ++retry) {
        if (TryLock(fd)) return true;
        usleep(kLockRetrySleepUs);
    }
    return false;
}

// Writes text at the start of the locked file through a buffered stream and
// flushes it, so that the whole record is in the file before the lock is
// released. Closes fd. Returns 0 or -3.
int WriteRecord(int fd, const char *text) {
    std::FILE *stream = fdopen(fd, "w");
    if (!stream) {
        close(fd);
        return -3;
    }
    const size_t len = std::strlen(text);
    int result = std::fwrite(text, 1, len, stream) == len && std::fflush(stream) == 0 ? 0 : -3;
    flock(fd, LOCK_UN);
    std::fclose(stream);
    return result;
}

// The lock stayed refused: the record goes into a new file of ours, locked
// before it is renamed over the held one (whose holder keeps the old file).
// 0, or -2 when that cannot be done either.
int ReplaceHeldFile(const char *path, const char *text) {
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -2;
    if (fchmod(fd, kReportMode) != 0 || !TryLock(fd)) {
        close(fd);
        unlink(temp.c_str());
        return -2;
    }
    const size_t len = std::strlen(text);
    if (write(fd, text, len) != static_cast<ssize_t>(len) || rename(temp.c_str(), path) != 0) {
        close(fd);
        unlink(temp.c_str());
        return -2;
    }
    VLIBSyslog(LOG_WARNING, "UPDTFileWriteLocked(%d): %s was held locked by another, replaced", __LINE__, path);
    flock(fd, LOCK_UN);
    close(fd);
    return 0;
}

} // namespace

extern "C" {

int UPDTFileWriteLocked(const char *path, const char *text, int wait) {
    if (!path || !text) return -1;
    // Never truncated: the record is written over the earlier one, and the
    // file's content is not touched before the lock is held. Never through
    // a link, and only into a regular file of our own.
    // A FIFO of root is a listener of root's own that takes every record.
    int fd = vexa::FixedFileOpen(path, O_RDWR, kReportMode, nullptr, true);
    if (fd < 0) return -1;
    if (!Lock(fd, wait)) {
        close(fd);
        return wait ? ReplaceHeldFile(path, text) : -2;
    }
    return WriteRecord(fd, text);
}

void UPDTProgressSet(char stage, int percent) {
    // "%c:%d:" and six blanks that cover the rest of a longer earlier record.
    char record[32];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, percent);
    // A record that could not be written is skipped, never silently.
    if (int result = UPDTFileWriteLocked(SZF_UPDATE_PROGRESS, record, 1); result != 0)
        VLIBSyslog(LOG_ERR, "UPDTProgressSet(%d): progress [%s] not written, result %d, errno %d", __LINE__, record,
                   result, errno);
}

} // extern "C"
