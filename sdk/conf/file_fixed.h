// Fixed names in places other users can write: "/tmp" (the updater's
// progress and message files, the account caches' lock files), "/tmp/lock"
// (the named locks), the updater's work folder and the shares. Shared by the
// library's areas and the updater; not installed.
//
// Rules for every fixed name in such a place:
//  - never opened through a symbolic link (O_NOFOLLOW on every open, also
//    of the folder "/tmp/lock" itself), never opened blocking (a FIFO in
//    its place cannot hang the caller), never made the controlling
//    terminal;
//  - trusted only when fstat of the open descriptor shows a regular file
//    of the expected owner with a single link and no write permission for
//    group or others; a folder only when it is a folder of root that group
//    and others cannot write;
//  - what stands there and is not trusted is removed (a folder is moved
//    aside under a new name beside it, and logged) and the file is made
//    anew with O_CREAT | O_EXCL | O_NOFOLLOW, its mode set with fchmod so
//    that the umask does not matter; a name planted again in between is
//    refused after a few rounds (EEXIST);
//  - only a process of root replaces anything; other processes open what
//    is there when it is trusted and fail otherwise.
#ifndef VEXA_FILE_FIXED_H
#define VEXA_FILE_FIXED_H

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace vexa {

// Whether st is a regular file of owner with a single link that group and
// others cannot write.
bool FixedFileTrusted(const struct stat &st, uid_t owner);

// Opens the fixed file path of this process's user for writing (flags:
// O_RDWR or O_WRONLY, may add O_APPEND; never O_CREAT or O_TRUNC): the file
// that is there when it is trusted (its mode set to mode when it differs),
// else a new empty one made with mode as above. Returns a descriptor
// (close-on-exec, blocking) or -1 with errno set. *replaced (may be null)
// tells whether something untrusted was removed. With ownFifo, a FIFO of
// this process's user with a single link is used as it is (kept
// non-blocking): only that user can have made it, as a listener of its own.
int FixedFileOpen(const char *path, int flags, mode_t mode, bool *replaced = nullptr, bool ownFifo = false);

// Opens the fixed file path (open flags without O_CREAT) only when it is
// trusted for owner. -1 with errno set otherwise: ELOOP for a link, EPERM
// for anything else that is not trusted.
int FixedFileOpenTrusted(const char *path, int flags, uid_t owner);

// Removes what stands at path: unlinks it, or, for a folder, renames it to
// path + ".moved." and a random suffix (never over an existing name) and
// logs where it went. 0 (also when nothing was there) or -1 with errno set.
int FixedPathRemove(const char *path);

// Makes sure path is a folder of root that group and others cannot write,
// with mode: a folder that is not (a link, a file, a folder of another
// user or writable by others) is moved aside (logged) and made anew.
// Only a process of root makes or replaces it. 0 or -1 with errno set.
int FixedDirEnsure(const char *path, mode_t mode);

} // namespace vexa

#endif
