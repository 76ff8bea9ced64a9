// What a power cut keeps: the durability tracking of the fake kernel
// (durable.cpp) and the file tree that boardsim's reboot rebuilds from it
// (sim/board/power_cut.cpp).
//
// The model, kept simple on purpose; it may lose more than a journalling
// file system loses, never less:
// - A regular file's content is durable as of its last fsync or fdatasync
//   (any descriptor of the file), or of a sync/syncfs. Every later write,
//   truncation or replacement of its content is lost in a power cut.
// - A directory's entries (name -> inode) are durable as of the last fsync
//   of the directory itself, or of a sync/syncfs. A rename, unlink, link,
//   symlink, mkdir or create in it since then may be lost ("undone") or
//   kept ("kept"); a sweep tries both.
// - A file created and never synced holds nothing durable: the power cut
//   takes it away, unless its directory was synced while it was there,
//   which leaves it empty.
// - Modes and owners are metadata, kept in order with the directory
//   changes: a file whose inode is still there keeps the mode and owner it
//   has; one that must be rebuilt (its inode gone) gets those it had at
//   its last sync.
// - The board's state when tracking starts counts as durable (the start
//   is a sync). The flash partitions (/dev/mtd*) are NOR flash, written
//   through at once; /tmp is emptied by the reboot anyway; the simulation's
//   own files, /proc and /sys are not the board's files. Only the board's
//   directories of kDurableRoots are rebuilt.
// - Tracking ends with the power cut's reboot: after it the board as it
//   then is counts as durable again once tracking is turned on anew.
// Inodes are named by device, inode number and birth time, so that a
// number the file system hands out again names a new file.
//
// State key:
//   power.track=yes      tracking is on: every fsync, fdatasync, sync and
//                        syncfs keeps what it made durable in the store
//                        below; turning it on takes no copy by itself, a
//                        sync() right after does (the sweep runs /bin/sync)
// The store, in the simulation's own directory:
//   durable/files/KEY    a regular file's durable content, with its mode
//                        and owner
//   durable/dirs/KEY     a directory's durable entries, one per line:
//                        "f<TAB>KEY<TAB>NAME" for a regular file,
//                        "d<TAB>KEY<TAB>NAME" for a directory,
//                        "l<TAB>TARGET<TAB>NAME" for a symbolic link; an
//                        entry of any other kind, or whose name or target
//                        holds a tab or a newline, is not listed (such
//                        entries are left as they are by the rebuild)
#ifndef FAKEKERNEL_DURABLE_H
#define FAKEKERNEL_DURABLE_H

#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace fakekernel {

inline constexpr const char *kPowerTrackKey = "power.track";
inline constexpr const char *kDurableDir = "/.boardsim/durable";
inline constexpr const char *kDurableFilesDir = "/.boardsim/durable/files";
inline constexpr const char *kDurableDirsDir = "/.boardsim/durable/dirs";

// The board's directories whose files a power cut concerns.
inline constexpr const char *kDurableRoots[] = {"/etc",     "/etc.defaults", "/var",     "/volume1",
                                                "/writeable", "/initrd",     "/usr/vexa"};

// The store's name of what PATH (relative to DIRFD; with AT_EMPTY_PATH
// and "", DIRFD itself) names, FLAGS as for statx; *STX is filled too.
// False when it cannot be looked at.
inline bool DurableKey(int dirfd, const char *path, int flags, struct statx *stx, char *out, size_t size) {
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, stx) != 0) return false;
    const bool born = (stx->stx_mask & STATX_BTIME) != 0;
    int n = std::snprintf(out, size, "%x.%x-%llx-%llx.%x", stx->stx_dev_major, stx->stx_dev_minor,
                          static_cast<unsigned long long>(stx->stx_ino),
                          born ? static_cast<unsigned long long>(stx->stx_btime.tv_sec) : 0ULL,
                          born ? stx->stx_btime.tv_nsec : 0U);
    return n > 0 && static_cast<size_t>(n) < size;
}

} // namespace fakekernel

#endif
