// The database sets of the account area: opening, checking, renaming and
// locking the files of one set (users, groups, shares).
#define VEXA_MODULE "account_set_files"
#include "account_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace vexa::account {

namespace {

std::string PathOf(const std::string &prefix, const SetFile &file) {
    return prefix + file.suffix;
}

struct LockEntry {
    std::string prefix;
    int fd = -1;
    int shared = 0;
    int exclusive = 0;
    int mode = 0; // LOCK_SH, LOCK_EX or 0
};

std::vector<LockEntry> &LockTable() {
    static std::vector<LockEntry> table;
    return table;
}

void ApplyLock(LockEntry &entry) {
    const int want = entry.exclusive > 0 ? LOCK_EX : entry.shared > 0 ? LOCK_SH : 0;
    if (want == entry.mode) return;
    if (entry.fd < 0 && want != 0) {
        const std::string path = entry.prefix + ".lock";
        entry.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (entry.fd < 0) entry.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (entry.fd < 0) {
            // Without the lock file the set still works, unserialised.
            ACC_LOG(LOG_ERR, "open(%s) failed. errno=%d/%m", path.c_str(), errno);
            return;
        }
        if (geteuid() == 0) fchmod(entry.fd, 0666);
    }
    if (want == 0) {
        if (entry.fd >= 0) close(entry.fd);
        entry.fd = -1;
        entry.mode = 0;
        return;
    }
    while (flock(entry.fd, want) != 0 && errno == EINTR) {
    }
    entry.mode = want;
}

LockEntry &EntryFor(const std::string &prefix) {
    for (LockEntry &entry : LockTable()) {
        if (entry.prefix == prefix) return entry;
    }
    LockTable().push_back(LockEntry{prefix});
    return LockTable().back();
}

} // namespace

SetLock::SetLock(const std::string &prefix, bool exclusive) : prefix_(prefix), exclusive_(exclusive) {
    LockEntry &entry = EntryFor(prefix_);
    ++(exclusive_ ? entry.exclusive : entry.shared);
    ApplyLock(entry);
}

SetLock::~SetLock() {
    LockEntry &entry = EntryFor(prefix_);
    --(exclusive_ ? entry.exclusive : entry.shared);
    ApplyLock(entry);
}

int OpenSetFiles(VEXABDb **handles, const SetFile *files, int n, const std::string &prefix,
                 bool mayCreate, bool *created) {
    *created = false;
    for (int i = 0; i < n; ++i) handles[i] = nullptr;
    // First every file as it is; when one is missing or damaged, the whole
    // set is created empty and built from the flat files by the caller.
    for (int i = 0; i < n; ++i) {
        handles[i] = VEXABDbOpen(PathOf(prefix, files[i]).c_str(), O_RDWR, files[i].dup);
        if (handles[i]) continue;
        const int code = VLIBErrGet();
        CloseSetFiles(handles, n);
        if (code == ERR_PERMISSION_DENIED) {
            ACC_LOG(LOG_ERR, "VEXABDbOpen [%s] failed. vexaerr=0x%04X",
                    PathOf(prefix, files[i]).c_str(), code);
            VLIBErrSet(code, VEXA_MODULE, __LINE__);
            return -1;
        }
        if (!mayCreate) return 1;
        break;
    }
    if (handles[0]) return 0;
    for (int i = 0; i < n; ++i) {
        const std::string path = PathOf(prefix, files[i]);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) VEXA_ERR(ERR_OPEN_FAILED);
        handles[i] = VEXABDbOpen(path.c_str(), O_RDWR | O_CREAT, files[i].dup);
        if (!handles[i] || VEXABDbDeprecatedSet(handles[i], 0) != 0) {
            const int code = VLIBErrGet();
            ACC_LOG(LOG_ERR, "VEXABDbOpen [%s] failed. vexaerr=0x%04X", path.c_str(), code);
            CloseSetFiles(handles, n);
            VLIBErrSet(code, VEXA_MODULE, __LINE__);
            return -1;
        }
    }
    *created = true;
    return 0;
}

void CloseSetFiles(VEXABDb **handles, int n) {
    for (int i = 0; i < n; ++i) {
        if (handles[i]) VEXABDbClose(handles[i]);
        handles[i] = nullptr;
    }
}

void RemoveSetFiles(const SetFile *files, int n, const std::string &prefix) {
    for (int i = 0; i < n; ++i) unlink(PathOf(prefix, files[i]).c_str());
}

SetState CheckSetFiles(VEXABDb **handles, const SetFile *files, int n, const std::string &prefix) {
    for (int i = 0; i < n; ++i) {
        const std::string path = PathOf(prefix, files[i]);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            ACC_LOG(LOG_ERR, "stat(%s) failed, so rebuild db. (errno=%s)", path.c_str(),
                    std::strerror(errno));
            return SetState::kRebuild;
        }
        if (st.st_size < BDB_MIN_FILE_SIZE) {
            ACC_LOG(LOG_ERR, "st_size(%s)=%llu, so rebuild db.", path.c_str(),
                    static_cast<unsigned long long>(st.st_size));
            return SetState::kRebuild;
        }
        const int mark = VEXABDbDeprecatedGet(handles[i]);
        if (mark < 0) return SetState::kFailed;
        if (mark == 1) return SetState::kReopen;
    }
    for (int i = 0; i < n; ++i) {
        if (!files[i].source) continue;
        struct stat st;
        if (stat(files[i].source, &st) != 0) {
            switch (errno) {
            case EACCES: VEXA_ERR(ERR_PERMISSION_DENIED); break;
            case ENOMEM: VEXA_ERR(ERR_OUT_OF_MEMORY); break;
            case ENOENT: VEXA_ERR(ERR_NO_SUCH_FILE); break;
            default: VEXA_ERR(ERR_STAT_FAILED); break;
            }
            return SetState::kFailed;
        }
        const int stale = VEXABDbIsNeedToRebuild(handles[i], st.st_mtime);
        if (stale < 0) {
            // A set without its stamps was never completely built.
            if (VLIBErrGet() == ERR_NOT_FOUND) return SetState::kRebuild;
            return SetState::kFailed;
        }
        if (stale == 1) return SetState::kRebuild;
    }
    return SetState::kCurrent;
}

int RenameSetFiles(const SetFile *files, int n, const std::string &tmpPrefix,
                   const std::string &prefix, bool logRename) {
    for (int i = 0; i < n; ++i) {
        const std::string from = PathOf(tmpPrefix, files[i]);
        const std::string to = PathOf(prefix, files[i]);
        const int result = rename(from.c_str(), to.c_str());
        if (result != 0) {
            const int error = errno;
            if (logRename) {
                ACC_LOG(LOG_ERR, "rename(%s, %s) = (%d)/%m", from.c_str(), to.c_str(), result);
            }
            return ACC_FAIL(error == EACCES ? ERR_PERMISSION_DENIED : ERR_RENAME_FAILED);
        }
    }
    return 0;
}

time_t FileMtime(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return st.st_mtime;
}

int StampFromFile(VEXABDb *db, const char *source) {
    struct stat st;
    if (stat(source, &st) != 0) {
        const int error = errno;
        VEXA_ERR(ERR_STAT_FAILED);
        errno = error;
        return -1;
    }
    return VEXABDbConfSyncTimeSet(db, st.st_mtime);
}

} // namespace vexa::account
