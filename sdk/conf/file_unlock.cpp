// Releases named file locks taken with VLIBFileLock.
#define VEXA_MODULE "file_unlock"
#include "vexa_internal.h"
#include "file_lock_internal.h"

#include <sys/file.h>
#include <unistd.h>

namespace vexa {

int FileLockRelease(FileLockEntry &lock) {
    if (lock.refCount <= 0) return 0;
    if (--lock.refCount > 0) return 0;

    int error = 0;
    if (::flock(lock.fd, LOCK_UN) != 0) error = ERR_UNLOCK_FAILED;
    // Closing drops the lock even when the explicit unlock failed.
    if (::close(lock.fd) != 0 && error == 0) error = ERR_UNLOCK_FAILED;
    lock.fd = -1;
    lock.mode = 0;
    return error;
}

} // namespace vexa

extern "C" {

int VLIBFileUnlock(int bits) {
    int error = 0;
    for (vexa::FileLockEntry &lock : vexa::gFileLocks) {
        if (!(bits & lock.bit) || lock.refCount <= 0) continue;
        int failed = vexa::FileLockRelease(lock);
        if (failed != 0 && error == 0) error = failed;
    }
    if (error != 0) {
        VEXA_ERR(error);
        return -1;
    }
    return 0;
}

} // extern "C"
