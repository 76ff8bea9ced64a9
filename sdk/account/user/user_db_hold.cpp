// The user set a process holds open between its reading calls, so that a
// lookup does not open the five cache files (and build Berkeley DB's
// handles) every time.
//
// The refresh check still runs on every borrow. A held set was opened and
// checked by VEXAUserDBOpen; what that check found (every file present, at
// least 8192 bytes, not deprecated, its stamp equal to its flat file's
// time) stays true for as long as the files under the set's paths are the
// very files held and unchanged, and the flat files keep their times. So a
// borrow stats each cache path and compares it with the held file (device,
// inode, size, modification and change times), and stats each flat file
// and compares its time with the stamp read when the set was checked. Any
// difference, a missing file, a set held by the parent of a forked
// process, or a user set closed in this process since (a writer here)
// sends the call back to the full open and check. Inodes cannot be reused
// under a held set: its files stay open.
//
// Berkeley DB keeps the pages it has read in the handle's own memory, so
// the held set is trusted only when a later write to its files must show
// in their modification times: the times are whole seconds or coarser on
// some file systems, and a write within the same tick as the last one
// would leave them unchanged. A set whose files were written less than
// two seconds before it was checked is not kept (the next call opens it
// again, as every call would without holding).
//
// Writers of other processes hold the password lock exclusive while they
// change a cache file in place; the borrowers hold it shared, so a set is
// never read half-written.
#define VEXA_MODULE "user_db_hold"
#include "account/account_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::account {

namespace {

std::mutex gHeldMutex;
HeldUserSet gHeld; // the set waiting for the next borrow (set null: none)
std::atomic<unsigned> gUserSetCloses{0};

// A fork while another thread swaps the held set must not leave the
// child's mutex locked. The child finds the set's pid is not its own.
void ForkPrepare() { gHeldMutex.lock(); }
void ForkParent() { gHeldMutex.unlock(); }
void ForkChild() { gHeldMutex.unlock(); }

// Closes the held set when the process exits: Berkeley DB's handles keep
// their pages in memory they reach through region offsets, which a leak
// check at exit cannot follow, and a set closed at exit releases its
// files in order.
void DiscardHeldAtExit();

void RegisterForkHandlers() {
    static const int registered = [] {
        std::atexit(DiscardHeldAtExit);
        return pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    }();
    (void)registered;
}

bool SameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat &st, const HeldUserFile &file) {
    return st.st_dev == file.dev && st.st_ino == file.ino && st.st_size == file.size &&
           SameTime(st.st_mtim, file.mtime) && SameTime(st.st_ctim, file.ctime);
}

// The refresh check on a held set: true when the full check would still
// find it current.
bool StillCurrent(const HeldUserSet &held) {
    struct stat st;
    char path[64];
    for (int i = 0; i < kUserFileCount; ++i) {
        std::snprintf(path, sizeof(path), "%s%s", SZ_USERDB_PREFIX, kUserFiles[i].suffix);
        if (stat(path, &st) != 0 || !SameFile(st, held.files[i])) return false;
    }
    for (int i = 0; i < kUserFileCount; ++i) {
        if (!kUserFiles[i].source) continue;
        // A flat file that did not exist must still not exist.
        if (stat(kUserFiles[i].source, &st) != 0) {
            if (errno == ENOENT && !held.stamped[i]) continue;
            return false;
        }
        if (!held.stamped[i] || static_cast<int32_t>(st.st_mtime) != held.stamps[i]) return false;
    }
    return true;
}

// Records the files and stamps of a set that was just checked; false when
// the set must not be kept (also a set opened without its secret files:
// such a process checks in full every time).
bool Record(HeldUserSet *held) {
    VEXABDb *handles[kUserFileCount];
    UserSetToHandles(held->set, handles);
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    for (int i = 0; i < kUserFileCount; ++i) {
        if (!handles[i]) return false;
        const int fd = handles[i]->db->fd(handles[i]->db);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) return false;
        if (st.st_mtim.tv_sec + 1 >= now.tv_sec) return false; // written too recently
        held->files[i] = HeldUserFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        held->stamps[i] = 0;
        held->stamped[i] = false;
        if (!kUserFiles[i].source) continue;
        if (GetInt32(handles[i], BDB_KEY_SYNC_TIME, BDB_KEY_SYNC_TIME_LEN, &held->stamps[i]) == 0) {
            held->stamped[i] = true;
        } else if (VLIBErrGet() != ERR_NOT_FOUND) {
            return false; // (a set checked current has no stamp only for a missing flat file)
        }
    }
    return true;
}

// Closes a set borrowed or held here without counting it as a change. A
// set inherited from the parent process is closed in the child as well:
// the handles have no state shared with the parent besides the open files,
// and nothing was written through them.
void Discard(HeldUserSet *held) {
    if (!held->set) return;
    VEXABDb *handles[kUserFileCount];
    UserSetToHandles(held->set, handles);
    CloseSetFiles(handles, kUserFileCount);
    std::free(held->set);
    held->set = nullptr;
}

void DiscardHeldAtExit() {
    std::lock_guard<std::mutex> lock(gHeldMutex);
    Discard(&gHeld);
}

} // namespace

void UserSetClosed() { gUserSetCloses.fetch_add(1, std::memory_order_acq_rel); }

BorrowedUserSet::BorrowedUserSet() {
    RegisterForkHandlers();
    {
        std::lock_guard<std::mutex> lock(gHeldMutex);
        held_ = gHeld;
        gHeld.set = nullptr;
    }
    const pid_t pid = getpid();
    if (held_.set && (held_.pid != pid ||
                      held_.closes != gUserSetCloses.load(std::memory_order_acquire) ||
                      !StillCurrent(held_))) {
        Discard(&held_);
    }
    if (held_.set) return;
    // The full open and check, as every call made it before holding.
    SetLock lock(SZ_USERDB_PREFIX, false);
    if (!lock.Held()) return;
    held_.set = VEXAUserDBOpen();
    if (!held_.set) return;
    held_.pid = pid;
    held_.closes = gUserSetCloses.load(std::memory_order_acquire);
    held_.keep = Record(&held_);
}

BorrowedUserSet::~BorrowedUserSet() {
    if (!held_.set) return;
    if (held_.keep) {
        std::lock_guard<std::mutex> lock(gHeldMutex);
        if (!gHeld.set) {
            gHeld = held_;
            held_.set = nullptr;
        }
    }
    Discard(&held_);
}

} // namespace vexa::account
