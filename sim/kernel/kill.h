// Kill plans of the fake kernel (kill.cpp): a process of the board is
// stopped dead at an exact request, as a power cut or the death of the
// web server's process group stops the updater, so that interruption can
// be tested point by point.
#ifndef FAKEKERNEL_KILL_H
#define FAKEKERNEL_KILL_H

#include "fakekernel.h"

namespace fakekernel {

// State key of the plan:
//   fault.kill=OP K     the K-th request of kind OP from now on, made by any
//                       process of the board, is never carried out: the
//                       process group of the process that makes it gets
//                       SIGKILL (the plan goes away first). OP is one of
//                       write, erase, lock, unlock, resize, fis (requests
//                       on a flash partition; one write call is one request),
//                       format, partition (the alternate flash's requests)
//                       progress (an open of the progress file
//                       /tmp/update.progress for writing: one record)
//                       rename (a rename of any file of the board: the
//                       commit point of every file rewritten through a
//                       temporary file) or change (every request that
//                       changes a file of the board, below).
//   count.change=N      counting: every change request adds one to N and
//                       appends "N CALL PATH" to /.boardsim/change.log, so
//                       that an uncut run tells a sweep its cut points.
//   cut.change=CALL PATH   set by a change plan when it kills: the request
//                       it cut (it stays through a reboot).
// A change request is one of: write, pwrite, writev and their kin on a
// regular file; an open with O_TRUNC of an existing regular file ("trunc")
// or with O_CREAT that creates one ("create"); truncate, ftruncate;
// rename (renameat, renameat2); unlink, unlinkat, remove; link, linkat;
// symlink, symlinkat; mkdir, mkdirat; rmdir; chmod, fchmod, fchmodat;
// chown, fchown, lchown, fchownat; and every flash request (write, erase,
// lock, unlock, resize, fis, format, partition). Never a file of the
// simulation (/.boardsim), nor anything under /proc, /sys or /dev (the
// flash partitions count through their requests).
// What a preload cannot see is not counted: the C library's own internal
// calls. Files written through stdio (fopen, fwrite, fprintf, fclose) or
// made by mkstemp change the board with no request this library sees, so
// their writes and their creation are no cut points; the fsync, the
// rename and the unlink that a program makes on them itself are. A cut
// between two stdio writes of a temporary file is therefore not swept; a
// cut at the next seen request covers the same end state whenever the
// temporary is only ever read after its rename.
inline constexpr const char *kKillKey = "fault.kill";
inline constexpr const char *kChangeCountKey = "count.change";
inline constexpr const char *kChangeCutKey = "cut.change";
inline constexpr const char *kChangeLogPath = "/.boardsim/change.log";

// Counts a request of kind OP made under STATE (locked) against the plan;
// at the planned request it saves the state and kills the caller's
// process group, and does not return.
void KillPoint(LockedState &state, const char *op);

// The same for an open of PATH (relative to DIRFD) with FLAGS that
// succeeded: counts it as a progress record when it opens the progress
// file for writing. errno is kept.
void KillPointAtOpen(int dirfd, const char *path, int flags);

// The same for a rename onto NEWPATH (relative to NEWDIRFD): counted as a
// rename request unless it is one of the simulation's own files. errno is
// kept.
void KillPointAtRename(int newdirfd, const char *newpath);

// Whether change requests are watched now (a change plan or counting is
// on). One stat of the state file: the answer read from the file is kept
// per process while the file's inode, size and times stay the same (every
// writer replaces the state whole or appends to it; a state rewritten in
// place to the same size within one tick of the file system's clock would
// be missed). errno is kept.
bool ChangeWatched();

// Counts a change request CALL on PATH (absolute, or null) under STATE
// (locked): counting, then the plan; at the planned request it records
// the cut, saves the state and kills the caller's process group.
void ChangePoint(LockedState &state, const char *call, const char *path);

// The same for a request CALL on PATH relative to DIRFD: nothing when no
// change is watched or PATH is not a file of the board. errno is kept.
void ChangePointAt(const char *call, int dirfd, const char *path);

// The same for a request CALL on the open file FD: only a regular file of
// the board counts.
void ChangePointAtFd(const char *call, int fd);

// The same for an open of PATH (relative to DIRFD) with FLAGS, before it
// is carried out: it counts when it would empty an existing regular file
// (O_TRUNC with write access) or create one (O_CREAT).
void ChangePointAtOpen(int dirfd, const char *path, int flags);

// Whether the absolute path PATH is a file of the board for the change
// plans: not the simulation's own directory, /proc, /sys or /dev.
bool IsBoardFile(const char *path);

} // namespace fakekernel

#endif
