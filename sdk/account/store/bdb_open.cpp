// Opening one database of the keyed record store: a Berkeley DB B-tree
// file behind a handle whose cursor starts in the "next" mode.
//
// The cache files are root's: a file a process of root opens is readable
// by all and writable by root alone (0644); the account caches that hold
// shadow lines or password hashes are created readable by root alone
// (0600) from the start, and a cache file of another owner or with a
// wider mode is refused as if damaged, so that root builds it anew.
#define VEXA_MODULE "bdb_open"
#include "account/account_internal.h"
#include "conf/file_fixed.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr mode_t kSharedMode = 0644;
constexpr mode_t kSecretMode = 0600;

VEXABDb *Open(const char *path, int flags, int fDup, mode_t mode) {
    auto *handle = static_cast<VEXABDb *>(std::calloc(1, sizeof(VEXABDb)));
    if (!handle) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    BTREEINFO info;
    std::memset(&info, 0, sizeof(info));
    info.flags = R_DUP;
    DB *db = dbopen(path, flags, static_cast<int>(mode), DB_BTREE, fDup == 1 ? &info : nullptr);
    if (!db) {
        const int error = errno;
        switch (error) {
        case EINVAL: VEXA_ERR(ERR_DB_INVALID); break;
        case EACCES: VEXA_ERR(ERR_PERMISSION_DENIED); break;
        case ENOSPC: VEXA_ERR(ERR_NO_SPACE); break;
        case ENOENT: VEXA_ERR(ERR_REQUIRED_FILE_MISSING); break;
        default:
            VEXA_ERR(ERR_OPEN_FAILED);
            errno = error;
            ACC_LOG(LOG_NOTICE, "errno=%d/%m, dbopen failed.", error);
            break;
        }
        std::free(handle);
        errno = error;
        return nullptr;
    }
    handle->db = db;
    handle->cursorType = BDB_CURSOR_NEXT;
    return handle;
}

// Gives the open file its mode. A file that has its mode already keeps its
// change time: the processes holding it open compare that time to notice a
// changed file.
void SetMode(VEXABDb *handle, const char *path, const struct stat *st, mode_t mode) {
    if (st && (st->st_mode & 07777) == mode) return;
    const int fd = handle->db->fd(handle->db);
    if ((fd >= 0 ? fchmod(fd, mode) : chmod(path, mode)) != 0) {
        ACC_LOG(LOG_ERR, "errno=%d/%m, chmod failed.", errno);
    }
}

} // namespace

extern "C" VEXABDb *VEXABDbOpen(const char *path, int flags, int fDup) {
    if (!path || !*path) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    VEXABDb *handle = Open(path, flags, fDup, kSharedMode);
    if (handle && geteuid() == 0) {
        struct stat st;
        const int fd = handle->db->fd(handle->db);
        SetMode(handle, path, fd >= 0 && fstat(fd, &st) == 0 ? &st : nullptr, kSharedMode);
    }
    return handle;
}

namespace {

// Berkeley DB creates a file as "__db.<name>" beside it and renames it
// into place; while that file exists, every open that may create waits for
// its creator and finally fails. The caches are created only under their
// set's exclusive lock, so such a file is what a process killed while
// creating left behind.
void RemoveCreationFile(const char *path) {
    const std::string text(path);
    const size_t slash = text.rfind('/');
    const std::string creation = slash == std::string::npos
                                     ? "__db." + text
                                     : text.substr(0, slash + 1) + "__db." + text.substr(slash + 1);
    if (unlink(creation.c_str()) == 0) ACC_LOG(LOG_WARNING, "stale %s removed.", creation.c_str());
}

} // namespace

namespace vexa::account {

VEXABDb *OpenCacheFile(const char *path, int flags, int fDup, bool secret) {
    const mode_t mode = secret ? kSecretMode : kSharedMode;
    // The caches lie in everyone's "/tmp" and Berkeley DB follows links and
    // waits on a FIFO when it opens: what stands there is looked at first.
    // Only a regular file of root is opened; root removes anything else (a
    // folder is moved aside) so that the set is built anew.
    struct stat seen;
    if (lstat(path, &seen) == 0 && !(S_ISREG(seen.st_mode) && seen.st_uid == 0)) {
        if (!MayBuildCaches() || FixedPathRemove(path) != 0) {
            ACC_LOG(LOG_ERR, "%s is not a cache file of root (uid=%u, mode=%06o).", path,
                    static_cast<unsigned>(seen.st_uid), static_cast<unsigned>(seen.st_mode));
            VEXA_ERR(ERR_DB_INVALID);
            return nullptr;
        }
        ACC_LOG(LOG_WARNING, "%s was not a cache file of root, removed.", path);
    }
    if ((flags & O_CREAT) != 0) RemoveCreationFile(path);
    VEXABDb *handle = Open(path, flags, fDup, mode);
    if (!handle) return nullptr;
    struct stat st;
    const int fd = handle->db->fd(handle->db);
    if (fd < 0 || fstat(fd, &st) != 0) {
        ACC_LOG(LOG_ERR, "errno=%d/%m, fstat(%s) failed.", errno, path);
        VEXABDbClose(handle);
        VEXA_ERR(ERR_STAT_FAILED);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777 & ~mode) != 0) {
        ACC_LOG(LOG_ERR, "%s is not a cache file of root (uid=%u, mode=%04o).", path,
                static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        VEXABDbClose(handle);
        VEXA_ERR(ERR_DB_INVALID);
        return nullptr;
    }
    if (MayBuildCaches()) SetMode(handle, path, &st, mode);
    return handle;
}

} // namespace vexa::account
