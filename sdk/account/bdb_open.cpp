// Opening one database of the keyed record store: a Berkeley DB B-tree
// file behind a handle whose cursor starts in the "next" mode.
#define VEXA_MODULE "bdb_open"
#include "account_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

extern "C" VEXABDb *VEXABDbOpen(const char *path, int flags, int fDup) {
    if (!path || !*path) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    auto *handle = static_cast<VEXABDb *>(std::calloc(1, sizeof(VEXABDb)));
    if (!handle) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    BTREEINFO info;
    std::memset(&info, 0, sizeof(info));
    info.flags = R_DUP;
    DB *db = dbopen(path, flags, 0666, DB_BTREE, fDup == 1 ? &info : nullptr);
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
    // Processes of other users share the cache. A file that has its mode
    // already keeps its change time: the processes holding it open compare
    // that time to notice a changed file.
    if (geteuid() == 0) {
        struct stat st;
        const int fd = db->fd(db);
        if ((fd < 0 || fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0666) && chmod(path, 0666) != 0) {
            ACC_LOG(LOG_ERR, "errno=%d/%m, chmod failed.", errno);
        }
    }
    handle->db = db;
    handle->cursorType = BDB_CURSOR_NEXT;
    return handle;
}
