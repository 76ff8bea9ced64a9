// Named file locks: cooperating processes serialise their edits of shared
// files with advisory whole-file locks (flock) on fixed empty files under
// LOCK_DIR, a folder of root (file_lock_check_dir); lock files are never
// opened through a link. One request may take several locks at once by or-ing their bits;
// a process counts its own nested holds of a lock.
#define VEXA_MODULE "file_lock"
#include "vexa_internal.h"
#include "file_lock_internal.h"
#include "vexa/app_locks.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexa {

FileLockEntry gFileLocks[kFileLockCount] = {
    {LOCK_PASSWD, LOCK_DIR "lock_pw", -1, 0, 0},
    {LOCK_GROUP, LOCK_DIR "lock_gr", -1, 0, 0},
    {LOCK_SMB, LOCK_DIR "lock_smb", -1, 0, 0},
    {LOCK_RC, LOCK_DIR "lock_rc", -1, 0, 0},
    {LOCK_HOST, LOCK_DIR "lock_host", -1, 0, 0},
    {LOCK_EXPORTS, LOCK_DIR "lock_exports", -1, 0, 0},
    {LOCK_NW, LOCK_DIR "lock_nw", -1, 0, 0},
    {LOCK_VEXAINFO, LOCK_DIR "lock_vexainfo", -1, 0, 0},
    {LOCK_APPLE, LOCK_DIR "lock_apple", -1, 0, 0},
    {LOCK_SNMP, LOCK_DIR "lock_snmp", -1, 0, 0},
    {LOCK_WIN, LOCK_DIR "lock_win", -1, 0, 0},
    {LOCK_TAPEBKP, LOCK_DIR "lock_tapebkp", -1, 0, 0},
    {LOCK_CONNECT, LOCK_DIR "lock_connect", -1, 0, 0},
    {LOCK_USBIDMAP, LOCK_DIR "lock_usbidmap", -1, 0, 0},
    {LOCK_DUSERUID, LOCK_DIR "lock_duseruid", -1, 0, 0},
    {LOCK_DUSERGID, LOCK_DIR "lock_dusergid", -1, 0, 0},
    {LOCK_FSTAB, LOCK_DIR "lock_fstab", -1, 0, 0},
    {LOCK_HOTSWAP, LOCK_DIR "lock_hotswap", -1, 0, 0},
    {LOCK_NOTIFICATION, LOCK_DIR "lock_notification", -1, 0, 0},
};

} // namespace vexa

namespace {

using vexa::FileLockEntry;
using vexa::gFileLocks;

constexpr int kAttemptsPerSecond = 20;
constexpr long kAttemptPauseNs = 50L * 1000 * 1000;

enum class Attempt { Obtained, Busy, Refused };

// Gives back the holds one attempt took: the locks whose bit is in taken.
void ReleaseTaken(int taken) {
    for (FileLockEntry &lock : gFileLocks)
        if (taken & lock.bit) vexa::FileLockRelease(lock);
}

// One pass over the table for every requested bit. On anything but success
// the holds taken in this pass are given back before returning.
Attempt TryOnce(int request) {
    const int operation = request & LOCK_OP_MASK;
    int taken = 0;
    for (FileLockEntry &lock : gFileLocks) {
        if (!(request & lock.bit)) continue;
        if (lock.refCount > 0) {
            // A shared hold cannot be turned exclusive by the holder itself:
            // the other holds it counts would silently change meaning.
            if ((lock.mode & LOCK_SH) && (operation & LOCK_EX)) {
                ReleaseTaken(taken);
                return Attempt::Refused;
            }
            ++lock.refCount;
            taken |= lock.bit;
            continue;
        }
        // Close-on-exec: a program started from here must not inherit
        // (and so keep alive) a lock of this process.
        int fd = ::open(lock.path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            ReleaseTaken(taken);
            return Attempt::Busy;
        }
        if (::flock(fd, operation) != 0) {
            ::close(fd);
            ReleaseTaken(taken);
            return Attempt::Busy;
        }
        lock.fd = fd;
        lock.refCount = 1;
        lock.mode = operation;
        taken |= lock.bit;
    }
    return Attempt::Obtained;
}

void PauseBetweenAttempts() {
    timespec pause{0, kAttemptPauseNs};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" {

int VLIBFileLock(int request, int timeout) {
    if (timeout < 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (vexa::FileLockCheckDir() != 0) return -1;

    const int64_t attempts = int64_t{timeout} * kAttemptsPerSecond + 1;
    for (int64_t i = 0; i < attempts; ++i) {
        if (i > 0) PauseBetweenAttempts();
        switch (TryOnce(request)) {
        case Attempt::Obtained:
            return 0;
        case Attempt::Refused:
            VEXA_ERR(ERR_LOCK_FAILED);
            return -1;
        case Attempt::Busy:
            break;
        }
    }
    VEXA_ERR(ERR_LOCK_FAILED);
    return -1;
}

void VLIBFileLockCloseAll(void) {
    for (FileLockEntry &lock : gFileLocks) {
        if (lock.fd >= 0) ::close(lock.fd);
        lock.fd = -1;
        lock.refCount = 0;
        lock.mode = 0;
    }
}

} // extern "C"
