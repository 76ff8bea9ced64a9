// Prepares the lock directory and the lock files before a lock is taken.
#define VEXA_MODULE "file_lock_check_dir"
#include "vexa_internal.h"
#include "file_lock_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa {

int FileLockCheckDir() {
    struct stat st;
    if (::stat(LOCK_DIR, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Created private first, opened up once it is complete. Another
        // process may have created it in the meantime; that one is used.
        bool made = ::mkdir(LOCK_DIR, 0700) == 0;
        bool raced = !made && errno == EEXIST && ::stat(LOCK_DIR, &st) == 0 && S_ISDIR(st.st_mode);
        if (!(made && ::chmod(LOCK_DIR, 0755) == 0) && !raced) {
            VEXA_ERR(ERR_LOCK_DIR_FAILED);
            return -1;
        }
    }
    for (const FileLockEntry &lock : gFileLocks) {
        if (::stat(lock.path, &st) == 0 && S_ISREG(st.st_mode)) continue;
        // Non-blocking so that a stray FIFO in its place cannot hang us.
        UniqueFd fd(::open(lock.path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
        if (!fd) {
            VEXA_ERR(ERR_OPEN_FAILED);
            return -1;
        }
    }
    return 0;
}

} // namespace vexa
