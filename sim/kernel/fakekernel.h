// Internals shared by the fake kernel's request areas.
//
// Every process in a board preloads this library. It answers, from the
// board's state file, the requests that the host kernel cannot answer the
// way the appliance's kernel does, and passes every other request through.
// Rules for all code here: no work in static constructors, no exceptions,
// no allocation, errno preserved on the pass-through paths, only calls that
// are safe in a signal handler once the real functions have been resolved.
// What a preload cannot see it cannot answer, count or cut: the C
// library's internal calls. Above all, stdio (fopen, fwrite, fprintf,
// fclose) and mkstemp open, write and create files with no call this
// library sees; several of the system's multi-file changes write their
// temporaries that way (the account dumps among them), so their writes are
// no cut points of the change plans (kill.h), while the fsync, rename and
// unlink made on them are.
#ifndef FAKEKERNEL_H
#define FAKEKERNEL_H

#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <sys/types.h>

#define FAKEKERNEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace fakekernel {

// The state file, key=value lines; read afresh on every request so that
// changes apply at once to every process.
//   uptime=SECONDS                 uptime reported by sysinfo(2)
//   syscall.401=ok | errno N       answer of the flash-kind call
//   syscall.401.word=N             word it stores on success
//   syscall.405=ok | errno N       answer of the driver-buffer call
//   fault.rename=PATH ERRNO        renames onto PATH fail with ERRNO
//   link.speed=MBITS | unsupported link settings of every interface but lo
//   link.duplex=full | half
//   ifflags.IFNAME=master | slave  bonding flag added to SIOCGIFFLAGS
//   md0.active=yes | no            no: the array requests fail with ENODEV
//   md0.level=N  md0.raid_disks=N  md0.array_kib=N   array information
//   md0.size=BYTES                 BLKGETSIZE64
//   md0.sync=A,B,C | none          the sync status request (none: ENOTTY)
//   statfs.PATH=MIB                free space of the file system at PATH
//   sysfs.sink.PATH=yes            writes into the /sys attribute PATH are
//                                  taken and dropped (its value stays)
//   flash.*, mtdN.*, fault.<op>.mtdN   the NOR flash (flash.cpp), or the
//                                  alternate flash (alternate_flash.cpp)
//   fault.kill=OP K                kill plans (kill.h)
//   count.change=N, cut.change=... change requests counted and cut (kill.h)
//   power.track=yes                what a power cut keeps is tracked (durable.h)
//   appletalk.node=NET.NODE        this node on the AppleTalk network (appletalk.cpp)
// The board's stand-in programs read the same file (sim/programs/standin.cpp).
inline constexpr const char *kStatePath = "/.boardsim/state";
// Every process that changes the state file holds this file's lock
// (flock, exclusive) from reading the state to renaming the new one into
// place; readers need no lock, since the file is only ever replaced whole.
inline constexpr const char *kStateLockPath = "/.boardsim/state.lock";
// Larger state files are not read past this size.
inline constexpr size_t kMaxState = 16384;
// The simulation's own directory; fault plans never apply to it.
inline constexpr const char *kSimDir = "/.boardsim";

// Copies the value of KEY into OUT (terminated). False when the state file
// or the key is missing or the value does not fit.
bool StateGet(const char *key, char *out, size_t outSize);
// The value of KEY as a decimal number.
bool StateGetNumber(const char *key, long long *out);

// Parses "PREFIX N" style decimal numbers; false unless all of TEXT is one.
bool ParseNumber(const char *text, long long *out);
// Parses an unsigned decimal or "0x" hexadecimal number at the start of
// TEXT; *END is set past it. False when there is none or it overflows.
bool ParseUnsigned(const char *text, const char **end, unsigned long long *out);

// The state file read whole under the board's state lock, for requests
// that change it (fault counters, lock flags, partition ranges). Save()
// writes the changes back through a temporary file and a rename.
class LockedState {
public:
    LockedState();
    ~LockedState();
    LockedState(const LockedState &) = delete;
    LockedState &operator=(const LockedState &) = delete;

    // False when the state could not be locked and read.
    bool Ok() const { return ok_; }
    bool Get(const char *key, char *out, size_t outSize) const;
    // False when the state would grow too large.
    bool Set(const char *key, const char *value);
    void Remove(const char *key);
    // Writes the state back when it changed; false when that failed.
    bool Save();

private:
    // Offset and length of KEY's line (newline included), or false.
    bool Find(const char *key, size_t *start, size_t *length) const;

    int lockFd_ = -1;
    bool ok_ = false;
    bool changed_ = false;
    size_t size_ = 0;
    char text_[kMaxState];
};

// Folds ".", ".." and repeated slashes of an absolute path in place.
void NormalizePath(char *path);
// The absolute, folded form of PATH taken relative to DIRFD (AT_FDCWD:
// the current directory); false when unknown or longer than SIZE.
bool AbsolutePath(int dirfd, const char *path, char *out, size_t size);

// The next definition of a symbol after this library (the C library's,
// or a sanitizer's interceptor), resolved once.
void *NextSymbol(void **cache, const char *name);

template <typename Fn>
Fn Next(void **cache, const char *name) {
    return reinterpret_cast<Fn>(NextSymbol(cache, name));
}

// What opening PATH (relative to DIRFD) with FLAGS opens (sysfs.cpp):
// PATH itself, or for a writer of a /sys file null (fail with EACCES) when
// the file has no write bit, or "/dev/null" when the state makes it a sink.
const char *SysfsOpenPath(int dirfd, const char *path, int flags);

// The C library's own I/O calls, past this library's versions of them.
int RealOpen(const char *path, int flags, mode_t mode = 0);
ssize_t RealWrite(int fd, const void *buf, size_t count);
ssize_t RealPwrite(int fd, const void *buf, size_t count, off_t offset);
int RealFtruncate(int fd, off_t length);
int RealRename(const char *oldpath, const char *newpath);

// Keeps errno across the state lookups of a pass-through path.
class SavedErrno {
public:
    SavedErrno() : saved_(errno) {}
    ~SavedErrno() { errno = saved_; }
    SavedErrno(const SavedErrno &) = delete;
    SavedErrno &operator=(const SavedErrno &) = delete;

private:
    int saved_;
};

} // namespace fakekernel

#endif
