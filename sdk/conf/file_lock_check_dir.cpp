// Prepares the lock directory and the lock files before a lock is taken.
// "/tmp/lock" sits in everyone's "/tmp": it is used only as a folder of
// root that nobody else can write (else moved aside and made anew), and its
// lock files are created with O_EXCL and never through a link
// (file_fixed.h).
#define VEXA_MODULE "file_lock_check_dir"
#include "vexa_internal.h"
#include "file_fixed.h"
#include "file_lock_internal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock directory without its trailing slash.
constexpr char kLockDirName[] = "/tmp/lock";
static_assert(sizeof(LOCK_DIR) == sizeof(kLockDirName) + 1, "LOCK_DIR is kLockDirName and a slash");

// Marks in present[] the lock files that the directory lists as regular
// files, reading its entries in one pass instead of looking each file up
// on its own. Entries whose type the listing does not give (a symbolic
// link, a file system without types) are left to the per-file check.
// False when the directory cannot be read this way, or is not a folder of
// root that only root can write.
bool ListRegularLockFiles(bool *present) {
    vexa::UniqueFd dir(::open(kLockDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return false;
    struct stat st;
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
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
    if (FixedDirEnsure(kLockDirName, 0755) != 0) {
        VEXA_ERR(ERR_LOCK_DIR_FAILED);
        return -1;
    }
    struct stat st;
    for (const FileLockEntry &lock : gFileLocks) {
        if (::lstat(lock.path, &st) == 0 && S_ISREG(st.st_mode)) continue;
        // Only root writes the folder: what else stands there is root's own
        // doing and left alone. Non-blocking so that a FIFO cannot hang us.
        UniqueFd fd(::open(lock.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                           0644));
        if (!fd && errno == EEXIST && ::lstat(lock.path, &st) == 0 && S_ISREG(st.st_mode)) continue;
        if (!fd) {
            VEXA_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        if (::fchmod(fd.get(), 0644) != 0) {
            VEXA_ERR(ERR_OPEN_FAILED);
            return -1;
        }
    }
    return 0;
}

} // namespace vexa
