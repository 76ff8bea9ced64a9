// Prepares the lock directory and the lock files before a lock is taken.
#define VEXA_MODULE "file_lock_check_dir"
#include "vexa_internal.h"
#include "file_lock_internal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Marks in present[] the lock files that the directory lists as regular
// files, reading its entries in one pass instead of looking each file up
// on its own. Entries whose type the listing does not give (a symbolic
// link, a file system without types) are left to the per-file check.
// False when the directory cannot be read this way.
bool ListRegularLockFiles(bool *present) {
    vexa::UniqueFd dir(::open(LOCK_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    alignas(dirent64) char buffer[4096];
    for (;;) {
        const ssize_t n = ::getdents64(dir.get(), buffer, sizeof(buffer));
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_type != DT_REG) continue;
            for (int i = 0; i < vexa::kFileLockCount; ++i) {
                const char *name = vexa::gFileLocks[i].path + sizeof(LOCK_DIR) - 1;
                if (std::strcmp(entry->d_name, name) == 0) present[i] = true;
            }
        }
    }
}

} // namespace

namespace vexa {

int FileLockCheckDir() {
    // The usual case: the directory and every lock file are in place.
    bool present[kFileLockCount] = {};
    if (ListRegularLockFiles(present)) {
        bool all = true;
        for (bool found : present) all = all && found;
        if (all) return 0;
    }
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
