// Opening fixed names in places other users can write without following,
// trusting or waiting on what another user planted there (rules in
// file_fixed.h).
#define VEXA_MODULE "file_fixed_open"
#include "vexa_internal.h"
#include "file_fixed.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace vexa {

namespace {

// Rounds of remove-and-create before a name planted again each time is
// given up.
constexpr int kCreateRounds = 4;

constexpr int kNoFollow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Clears O_NONBLOCK again: it was set only so that opening a FIFO could
// not block; the callers write a regular file.
int Blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string AsideName(const char *path) {
    unsigned long long suffix = 0;
    if (getrandom(&suffix, sizeof suffix, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof suffix))
        suffix = static_cast<unsigned long long>(getpid()) ^ static_cast<unsigned long long>(time(nullptr));
    char text[32];
    std::snprintf(text, sizeof text, ".moved.%016llx", suffix);
    return std::string(path) + text;
}

} // namespace

bool FixedFileTrusted(const struct stat &st, uid_t owner) {
    return S_ISREG(st.st_mode) && st.st_uid == owner && st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int FixedPathRemove(const char *path) {
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return -1;
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return -1;
    // A folder keeps what is in it: it goes aside, never over another name.
    for (int round = 0; round < kCreateRounds; ++round) {
        const std::string aside = AsideName(path);
        if (renameat2(AT_FDCWD, path, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            VLIBSyslog(LOG_WARNING, "%s(%d): %s was not ours, moved aside to %s", VEXA_MODULE, __LINE__, path,
                       aside.c_str());
            return 0;
        }
        if (errno == ENOENT) return 0;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int FixedFileOpen(const char *path, int flags, mode_t mode, bool *replaced, bool ownFifo) {
    if (replaced) *replaced = false;
    const uid_t self = geteuid();
    flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
    for (int round = 0; round < kCreateRounds; ++round) {
        int fd = open(path, flags | kNoFollow);
        bool present = fd >= 0;
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) != 0) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            if (ownFifo && S_ISFIFO(st.st_mode) && st.st_uid == self && st.st_nlink == 1 &&
                (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
                return fd;
            if (FixedFileTrusted(st, self)) {
                if ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
                    const int error = errno;
                    ::close(fd);
                    errno = error;
                    return -1;
                }
                return Blocking(fd);
            }
            ::close(fd);
        } else if (errno != ENOENT) {
            // A link (ELOOP), a folder, a FIFO or socket without a reader:
            // something stands there that cannot be used.
            const int error = errno;
            struct stat st;
            if (lstat(path, &st) == 0) {
                present = true;
            } else if (errno != ENOENT) {
                errno = error;
                return -1;
            }
        }
        if (present) {
            // Not ours, not a regular file, or a link: nothing of it is used.
            if (self != 0) {
                errno = EPERM;
                return -1;
            }
            if (FixedPathRemove(path) != 0) return -1;
            if (replaced) *replaced = true;
            VLIBSyslog(LOG_WARNING, "%s(%d): %s was not a file of ours, made anew", VEXA_MODULE, __LINE__, path);
        }
        fd = open(path, flags | O_CREAT | O_EXCL | kNoFollow, 0600);
        if (fd >= 0) {
            if (fchmod(fd, mode) != 0) {
                const int error = errno;
                ::close(fd);
                unlink(path);
                errno = error;
                return -1;
            }
            return Blocking(fd);
        }
        if (errno != EEXIST) return -1;
        // Planted again between the removal and the creation: once more.
    }
    errno = EEXIST;
    return -1;
}

int FixedFileOpenTrusted(const char *path, int flags, uid_t owner) {
    int fd = open(path, (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | kNoFollow);
    if (fd < 0) return -1;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !FixedFileTrusted(st, owner)) {
        const int error = known ? EPERM : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return Blocking(fd);
}

int FixedDirEnsure(const char *path, mode_t mode) {
    for (int round = 0; round < kCreateRounds; ++round) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            if (S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return 0;
            if (geteuid() != 0) {
                errno = EPERM;
                return -1;
            }
            // A link, a file, or a folder another user could fill: moved
            // aside, so that nothing in it is used or lost.
            const std::string aside = AsideName(path);
            if (renameat2(AT_FDCWD, path, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno == ENOENT || errno == EEXIST) continue;
                return -1;
            }
            VLIBSyslog(LOG_WARNING, "%s(%d): %s was not a folder of root, moved aside to %s", VEXA_MODULE, __LINE__,
                       path, aside.c_str());
        } else if (errno != ENOENT) {
            return -1;
        }
        if (geteuid() != 0) {
            errno = EPERM;
            return -1;
        }
        // Made private first, opened up once it is known to be ours.
        if (mkdir(path, 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        UniqueFd dir(open(path, O_RDONLY | O_DIRECTORY | kNoFollow));
        if (!dir || fstat(dir.get(), &st) != 0 || st.st_uid != 0 || fchmod(dir.get(), mode) != 0) {
            if (dir) errno = EPERM;
            return -1;
        }
        return 0;
    }
    errno = EEXIST;
    return -1;
}

} // namespace vexa
