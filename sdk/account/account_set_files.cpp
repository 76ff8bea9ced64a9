// The database sets of the account area: opening, checking, replacing and
// locking the files of one set (users, groups, shares).
#define VEXA_MODULE "account_set_files"
#include "account_internal.h"
#include "conf/file_fixed.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>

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

// Named-lock style waiting: a try every 50 ms for at most kSetLockSeconds.
constexpr int kSetLockSeconds = 5;
constexpr int kSetLockAttemptsPerSecond = 20;
constexpr long kSetLockPauseNs = 50L * 1000 * 1000;

// Opens the lock file of a set. It lies in "/tmp" (file_fixed.h): root
// opens it only as a regular file of its own, making it anew when anything
// else stands there; the others open it read-only, and only when it is
// root's. Never through a link.
int OpenLockFile(const std::string &path) {
    if (MayBuildCaches()) return FixedFileOpen(path.c_str(), O_RDWR, 0644);
    return FixedFileOpenTrusted(path.c_str(), O_RDONLY, 0);
}

// Takes want on the open lock file, waiting at most kSetLockSeconds.
bool WaitForLock(int fd, int want) {
    for (int attempt = 0; attempt <= kSetLockSeconds * kSetLockAttemptsPerSecond; ++attempt) {
        if (attempt > 0) {
            timespec pause{0, kSetLockPauseNs};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
        if (flock(fd, want | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
    }
    return false;
}

// Brings the lock to what the holds ask for. False when the lock file
// cannot be opened safely or the lock is not had in time (logged): the
// holds are as before and nothing is locked anew.
bool ApplyLock(LockEntry &entry) {
    const int want = entry.exclusive > 0 ? LOCK_EX : entry.shared > 0 ? LOCK_SH : 0;
    if (want == entry.mode && (want != 0 || entry.fd < 0)) return true;
    const std::string path = entry.prefix + ".lock";
    if (entry.fd < 0 && want != 0) {
        entry.fd = OpenLockFile(path);
        if (entry.fd < 0) {
            const bool missing = errno == ENOENT && !MayBuildCaches();
            ACC_LOG(LOG_ERR, "open(%s) failed. errno=%d/%m", path.c_str(), errno);
            // A reader without the lock file (only root makes it) goes on
            // unserialised, as it finds the caches; one that is not root's
            // is never used.
            return missing;
        }
    }
    if (want == 0) {
        if (entry.fd >= 0) close(entry.fd);
        entry.fd = -1;
        entry.mode = 0;
        return true;
    }
    if (!WaitForLock(entry.fd, want)) {
        ACC_LOG(LOG_ERR, "flock(%s) not had in %d seconds. errno=%d/%m", path.c_str(), kSetLockSeconds, errno);
        // A refused change of a held lock may have dropped it (flock
        // converts by unlocking first): the earlier hold is taken back.
        if (entry.mode != 0 && !WaitForLock(entry.fd, entry.mode)) entry.mode = 0;
        if (entry.mode == 0) {
            close(entry.fd);
            entry.fd = -1;
        }
        return false;
    }
    entry.mode = want;
    return true;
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
    held_ = ApplyLock(entry);
    if (!held_) --(exclusive_ ? entry.exclusive : entry.shared);
}

SetLock::~SetLock() {
    if (!held_) return;
    LockEntry &entry = EntryFor(prefix_);
    --(exclusive_ ? entry.exclusive : entry.shared);
    ApplyLock(entry);
}

bool SetLock::Held() const {
    if (!held_) {
        VLIBErrSet(ERR_LOCK_FAILED, VEXA_MODULE, __LINE__);
        return false;
    }
    return true;
}

int OpenSetFiles(VEXABDb **handles, const SetFile *files, int n, const std::string &prefix,
                 bool mayCreate, bool *created) {
    *created = false;
    for (int i = 0; i < n; ++i) handles[i] = nullptr;
    const bool builder = MayBuildCaches();
    // First every file as it is; when one is missing or damaged, the whole
    // set is created empty and built from the flat files by the caller.
    bool complete = true;
    for (int i = 0; i < n && complete; ++i) {
        if (!builder && files[i].secret) continue; // root's alone
        handles[i] = OpenCacheFile(PathOf(prefix, files[i]).c_str(), builder ? O_RDWR : O_RDONLY,
                                   files[i].dup, files[i].secret);
        if (handles[i]) continue;
        const int code = VLIBErrGet();
        CloseSetFiles(handles, n);
        if (code == ERR_PERMISSION_DENIED || !builder) {
            ACC_LOG(LOG_ERR, "VEXABDbOpen [%s] failed. vexaerr=0x%04X",
                    PathOf(prefix, files[i]).c_str(), code);
            VLIBErrSet(ERR_PERMISSION_DENIED, VEXA_MODULE, __LINE__);
            return -1;
        }
        if (!mayCreate) return 1;
        complete = false;
    }
    if (complete) return 0;
    for (int i = 0; i < n; ++i) {
        const std::string path = PathOf(prefix, files[i]);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) VEXA_ERR(ERR_OPEN_FAILED);
        handles[i] = OpenCacheFile(path.c_str(), O_RDWR | O_CREAT, files[i].dup, files[i].secret);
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
        if (!handles[i]) continue;
        const int mark = VEXABDbDeprecatedGet(handles[i]);
        if (mark < 0) return SetState::kFailed;
        if (mark == 1) return SetState::kReopen;
    }
    return CheckSetStamps(handles, files, n);
}

SetState CheckSetStamps(VEXABDb **handles, const SetFile *files, int n) {
    for (int i = 0; i < n; ++i) {
        if (!files[i].source || !handles[i]) continue;
        struct stat st;
        if (stat(files[i].source, &st) != 0) {
            if (errno == ENOENT) {
                // Nothing to compare, unless the file went away since the
                // set was built from it.
                int32_t stamp = 0;
                if (GetInt32(handles[i], BDB_KEY_SYNC_TIME, BDB_KEY_SYNC_TIME_LEN, &stamp) == 0) {
                    return SetState::kRebuild;
                }
                if (VLIBErrGet() == ERR_NOT_FOUND) continue;
                return SetState::kFailed;
            }
            switch (errno) {
            case EACCES: VEXA_ERR(ERR_PERMISSION_DENIED); break;
            case ENOMEM: VEXA_ERR(ERR_OUT_OF_MEMORY); break;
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

int DumpAllowed(VEXABDb **handles, const SetFile *files, int n) {
    if (CheckSetStamps(handles, files, n) == SetState::kCurrent) return 0;
    ACC_LOG(LOG_ERR, "the cache of [%s] is not current, dump refused.", files[0].source);
    return ACC_FAIL(ERR_DB_INVALID);
}

int ReplaceSetFiles(const SetFile *files, int n, const std::string &tmpPrefix,
                    const std::string &prefix, const std::string &oldPrefix, bool logRename) {
    std::vector<bool> kept(static_cast<size_t>(n), false);
    const auto removeKept = [&] {
        for (int i = 0; i < n; ++i) unlink(PathOf(oldPrefix, files[i]).c_str());
    };
    removeKept(); // of an earlier rebuild cut off
    for (int i = 0; i < n; ++i) {
        const std::string live = PathOf(prefix, files[i]);
        const std::string old = PathOf(oldPrefix, files[i]);
        if (link(live.c_str(), old.c_str()) == 0) {
            kept[static_cast<size_t>(i)] = true;
        } else if (errno != ENOENT) {
            ACC_LOG(LOG_ERR, "link(%s, %s) failed. errno=%d/%m", live.c_str(), old.c_str(), errno);
            removeKept();
            return ACC_FAIL(ERR_RENAME_FAILED);
        }
    }
    for (int i = 0; i < n; ++i) {
        const std::string from = PathOf(tmpPrefix, files[i]);
        const std::string to = PathOf(prefix, files[i]);
        const int result = rename(from.c_str(), to.c_str());
        if (result == 0) continue;
        const int error = errno;
        if (logRename) {
            ACC_LOG(LOG_ERR, "rename(%s, %s) = (%d)/%m", from.c_str(), to.c_str(), result);
        }
        // The files moved so far go back: the live set stays as it was.
        for (int j = i - 1; j >= 0; --j) {
            const std::string live = PathOf(prefix, files[j]);
            const std::string old = PathOf(oldPrefix, files[j]);
            if (!kept[static_cast<size_t>(j)]) {
                unlink(live.c_str()); // there was none
            } else if (const int back = rename(old.c_str(), live.c_str()); back != 0) {
                ACC_LOG(LOG_ERR, "rename(%s, %s) = (%d)/%m", old.c_str(), live.c_str(), back);
            }
        }
        removeKept();
        return ACC_FAIL(error == EACCES ? ERR_PERMISSION_DENIED : ERR_RENAME_FAILED);
    }
    // Every new file is in place: the holders of the replaced set reopen.
    if (kept[0]) {
        const std::string old = PathOf(oldPrefix, files[0]);
        VEXABDb *replaced = OpenCacheFile(old.c_str(), O_RDWR, files[0].dup, files[0].secret);
        if (!replaced || VEXABDbDeprecatedSet(replaced, 1) != 0) {
            ACC_LOG(LOG_ERR, "marking %s deprecated failed. vexaerr=0x%04X", old.c_str(), VLIBErrGet());
        }
        if (replaced) VEXABDbClose(replaced);
    }
    removeKept();
    return 0;
}

void MarkReplacedFiles(VEXABDb **handles, const SetFile *files, int n, const std::string &prefix) {
    for (int i = 0; i < n; ++i) {
        if (!handles[i]) continue;
        struct stat held, live;
        const int fd = handles[i]->db->fd(handles[i]->db);
        if (fd < 0 || fstat(fd, &held) != 0) continue;
        if (stat(PathOf(prefix, files[i]).c_str(), &live) == 0 && live.st_dev == held.st_dev &&
            live.st_ino == held.st_ino) {
            continue; // still the live file: marking it would freeze the set
        }
        VEXABDbDeprecatedSet(handles[i], 1);
    }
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
