// The progress file "/tmp/update.progress": one record "<stage>:<percent>:"
// rewritten in place at every step while the web interface polls it. Writers
// and the reader serialise through an exclusive lock on the file itself.
#include "updater.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Retries of a refused lock, and the pause after each refused retry.
constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;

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

} // namespace

extern "C" {

int UPDTFileWriteLocked(const char *path, const char *text, int wait) {
    if (!path || !text) return -1;
    // Never truncated: the record is written over the earlier one, and the
    // file's content is not touched before the lock is held.
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (!Lock(fd, wait)) {
        close(fd);
        return -2;
    }
    return WriteRecord(fd, text);
}

void UPDTProgressSet(char stage, int percent) {
    // "%c:%d:" and six blanks that cover the rest of a longer earlier record.
    char record[32];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, percent);
    UPDTFileWriteLocked(SZF_UPDATE_PROGRESS, record, 1);
}

} // extern "C"
