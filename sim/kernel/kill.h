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
//                       or progress (an open of the progress file
//                       /tmp/update.progress for writing: one record).
inline constexpr const char *kKillKey = "fault.kill";

// Counts a request of kind OP made under STATE (locked) against the plan;
// at the planned request it saves the state and kills the caller's
// process group, and does not return.
void KillPoint(LockedState &state, const char *op);

// The same for an open of PATH (relative to DIRFD) with FLAGS that
// succeeded: counts it as a progress record when it opens the progress
// file for writing. errno is kept.
void KillPointAtOpen(int dirfd, const char *path, int flags);

} // namespace fakekernel

#endif
