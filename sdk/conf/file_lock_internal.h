// The process-wide table of named file locks, shared by the lock modules
// (file_lock, file_unlock, file_lock_check_dir); not installed.
#ifndef FILE_LOCK_INTERNAL_H
#define FILE_LOCK_INTERNAL_H

namespace vexa {

// One named lock: an advisory whole-file lock on a fixed empty file under
// LOCK_DIR. While held, fd is the open lock file, refCount the number of
// nested holds and mode the lock operation it was taken with.
struct FileLockEntry {
    int bit;
    const char *path;
    int fd;       // -1 when not held
    int refCount; // 0 when not held
    int mode;     // LOCK_SHARED_NB or LOCK_EXCLUSIVE_NB while held
};

constexpr int kFileLockCount = 19;

// The table, in the order every request walks it.
extern FileLockEntry gFileLocks[kFileLockCount];

// Makes sure LOCK_DIR and every lock file of the table exist. Returns 0, or
// -1 with ERR_LOCK_DIR_FAILED or ERR_OPEN_FAILED recorded.
int FileLockCheckDir();

// Drops one hold of a held lock; the last one unlocks and closes the lock
// file. The entry ends up consistent in every case. Returns 0, or the error
// code of a failed unlock or close (not recorded).
int FileLockRelease(FileLockEntry &lock);

} // namespace vexa

#endif
