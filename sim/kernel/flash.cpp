// The board's NOR flash: /dev/mtd0 .. /dev/mtd7 are regular files of the
// board, each as long as its partition, and this file gives them the
// behaviour of the appliance's flash driver. A device is recognised by its
// device and inode numbers (fstat), so descriptors that were duplicated or
// reopened onto another number (dd's output is fd 1) are still the device.
//
// State file keys (boardsim create writes the first ones from the profile):
//   flash.erase_size=N            erase block size of every partition
//   flash.span=ADDR SIZE          the flash's addresses
//   flash.fis=mtdN                the device of RedBoot's FIS directory
//   mtdN.name=NAME                the partition's name (for people)
//   mtdN.range=ADDR SIZE          its place in the flash
//   mtdN.locked=yes | no          MEMLOCK / MEMUNLOCK; RedBoot leaves all locked
// Fault plans (tests set and clear them at run time):
//   fault.erase.mtdN=K L ...      the K-th, L-th, ... erase of the device from
//                                 now on fails with EIO ("1 2 3": the next
//                                 three); each request counts the numbers down
//                                 and the key goes away with the last one.
//                                 Likewise fault.lock, fault.unlock and
//                                 fault.write (one write call: nothing written)
//   fault.stuck.mtdN=OFF BIT [N]  bit BIT (0-7) of the byte at device offset
//                                 OFF reads back 0 whatever is erased or
//                                 written; with N, only for the next N writes
//                                 that cover that byte (then the key goes away)
//   fault.full.mtdN=BYTES         the device fills up: writes at or past BYTES
//                                 fail with ENOSPC, a write across it is short
//   fault.kill=OP K               kill plans (kill.h): the K-th request of
//                                 kind OP dies with its process group
// Numbers are decimal or 0x hexadecimal.
//
// Requests (the board's request numbers):
//   MEMGETINFO  type NOR, size of the partition, erase block size, write size 1
//   MEMERASE    the range (whole erase blocks inside the device) becomes 0xFF;
//               EINVAL for a bad range, EIO on a locked device
//   MEMLOCK, MEMUNLOCK  a range inside the device (whole erase blocks) locks or
//               unlocks the device; a locked device refuses writes with EROFS
//   resize      MtdPartitionRange (big-endian address and size): the partition
//               becomes that window of the flash. EINVAL for a range outside
//               the span, not of whole erase blocks, or over another partition.
//   FIS entry   FisEntryUpdate (name, big-endian address, size, data length), on
//               the FIS directory's device only (EINVAL elsewhere): the entry of
//               that name (letter case ignored, as RedBoot compares) gets the
//               three values, big-endian; ENOENT for a name not in the directory.
// Writes (write, pwrite, writev, pwritev and their variants) can only clear
// bits: the device keeps old AND new. A write past the partition's end is
// cut short; one at the end fails with ENOSPC. O_TRUNC at open is ignored
// and truncate fails with EINVAL, as for a character device.
//
// The flash as a whole: /.boardsim/flash holds every byte of the span. A
// partition is a window into it; while a partition stays in place its
// device file holds the window's bytes. A resize writes the device's bytes
// back to the old window and fills the device from the new one, so a
// partition that moves shows what the flash holds at its new place (0xFF
// where no partition ever was). The file is made at the first resize that
// changes a window.
//
// Programs that write a device through stdio or mmap bypass all of this.
//
// A board with "flash.kind" = alternate has the alternate flash instead
// (alternate_flash.cpp): the same devices, another driver.
#include "flash.h"

#include "kill.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fakekernel {

namespace {

constexpr const char *kFlashImage = "/.boardsim/flash";
constexpr const char *kFlashImageTmp = "/.boardsim/flash.tmp";
constexpr size_t kChunk = 65536;
constexpr size_t kFisEntrySize = 256;

// Device and inode of every /dev/mtdN, looked up once per process: the
// board binds them for its whole life.
struct DeviceId {
    dev_t dev;
    ino_t ino;
    bool present;
};
DeviceId gIds[kMtdDevices];
int gIdsLoaded;

void LoadIds() {
    if (__atomic_load_n(&gIdsLoaded, __ATOMIC_ACQUIRE)) return;
    SavedErrno keep;
    for (int i = 0; i < kMtdDevices; ++i) {
        char path[16];
        std::snprintf(path, sizeof path, "/dev/mtd%d", i);
        struct stat st;
        gIds[i].present = ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
        gIds[i].dev = gIds[i].present ? st.st_dev : 0;
        gIds[i].ino = gIds[i].present ? st.st_ino : 0;
    }
    __atomic_store_n(&gIdsLoaded, 1, __ATOMIC_RELEASE);
}

int IndexOfStat(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return -1;
    for (int i = 0; i < kMtdDevices; ++i)
        if (gIds[i].present && gIds[i].dev == st.st_dev && gIds[i].ino == st.st_ino) return i;
    return -1;
}

int Fail(int error) { return FlashFail(error); }
using Fd = FlashFd;

void Key(char *out, size_t size, const char *prefix, int index, const char *suffix) {
    std::snprintf(out, size, "%smtd%d%s", prefix, index, suffix);
}

void DevicePath(char *out, size_t size, int index) { std::snprintf(out, size, "/dev/mtd%d", index); }

// "A B": two numbers.
bool ParsePair(const char *text, unsigned long long *a, unsigned long long *b) {
    const char *end = nullptr;
    if (!ParseUnsigned(text, &end, a) || *end != ' ') return false;
    return ParseUnsigned(end + 1, &end, b) && *end == '\0';
}

struct Partition {
    uint64_t address = 0;
    uint64_t size = 0;
    bool locked = false;
};

bool LoadPartition(const LockedState &state, int index, Partition *out) {
    char key[32], value[64];
    Key(key, sizeof key, "", index, ".range");
    unsigned long long address = 0, size = 0;
    if (!state.Get(key, value, sizeof value) || !ParsePair(value, &address, &size)) return false;
    out->address = address;
    out->size = size;
    Key(key, sizeof key, "", index, ".locked");
    out->locked = state.Get(key, value, sizeof value) && std::strcmp(value, "yes") == 0;
    return true;
}

// A stuck-at-zero bit of a device.
struct StuckBit {
    bool active = false;
    uint64_t offset = 0;
    unsigned char mask = 0;
    bool counted = false;
    unsigned long long writes = 0;
};

StuckBit LoadStuckBit(const LockedState &state, int index) {
    StuckBit stuck;
    char key[40], value[96];
    Key(key, sizeof key, "fault.stuck.", index, "");
    if (!state.Get(key, value, sizeof value)) return stuck;
    unsigned long long offset = 0, bit = 0;
    const char *end = nullptr;
    if (!ParseUnsigned(value, &end, &offset) || *end != ' ' || !ParseUnsigned(end + 1, &end, &bit) || bit > 7)
        return stuck;
    if (*end == ' ') {
        if (!ParseUnsigned(end + 1, &end, &stuck.writes) || stuck.writes == 0) return stuck;
        stuck.counted = true;
    }
    if (*end != '\0') return stuck;
    stuck.active = true;
    stuck.offset = offset;
    stuck.mask = static_cast<unsigned char>(1u << bit);
    return stuck;
}

void ApplyStuckBit(const StuckBit &stuck, uint64_t at, unsigned char *bytes, size_t size, bool *hit) {
    if (stuck.active && stuck.offset >= at && stuck.offset - at < size) {
        bytes[stuck.offset - at] &= static_cast<unsigned char>(~stuck.mask);
        *hit = true;
    }
}

// Reads up to SIZE bytes at OFFSET; what the file does not hold reads as
// erased flash.
bool ReadOrErased(int fd, unsigned char *buf, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    std::memset(buf + done, 0xFF, size - done);
    return true;
}

// Copies SIZE bytes from one file to another.
bool CopyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t size) {
    unsigned char buf[kChunk];
    for (uint64_t done = 0; done < size;) {
        size_t n = static_cast<size_t>(size - done < kChunk ? size - done : kChunk);
        if (!ReadOrErased(from, buf, n, fromOffset + done) || !WriteFullyAt(to, buf, n, toOffset + done)) return false;
        done += n;
    }
    return true;
}

bool FillErased(int fd, uint64_t offset, uint64_t size, const StuckBit &stuck) {
    unsigned char buf[kChunk];
    bool hit = false;
    for (uint64_t done = 0; done < size;) {
        size_t n = static_cast<size_t>(size - done < kChunk ? size - done : kChunk);
        std::memset(buf, 0xFF, n);
        ApplyStuckBit(stuck, offset + done, buf, n, &hit);
        if (!WriteFullyAt(fd, buf, n, offset + done)) return false;
        done += n;
    }
    return true;
}

// Erase and lock ranges: whole erase blocks inside the device.
bool RangeOk(const LockedState &state, const Partition &partition, const erase_info_user *range) {
    unsigned long long erase = 0;
    if (!LoadNumber(state, "flash.erase_size", &erase) || erase == 0) return false;
    uint64_t end = static_cast<uint64_t>(range->start) + range->length;
    return range->length > 0 && range->start % erase == 0 && range->length % erase == 0 && end <= partition.size;
}

int GetInfo(int index, void *arg) {
    LockedState state;
    Partition partition;
    unsigned long long erase = 0;
    if (!state.Ok() || !LoadPartition(state, index, &partition) || !LoadNumber(state, "flash.erase_size", &erase))
        return Fail(EIO);
    mtd_info_user info;
    std::memset(&info, 0, sizeof info);
    info.type = MTD_NORFLASH;
    info.flags = MTD_CAP_NORFLASH;
    info.size = static_cast<uint32_t>(partition.size);
    info.erasesize = static_cast<uint32_t>(erase);
    info.writesize = 1;
    std::memcpy(arg, &info, sizeof info);
    return 0;
}

int Erase(int index, const erase_info_user *range) {
    LockedState state;
    Partition partition;
    if (!state.Ok() || !LoadPartition(state, index, &partition)) return Fail(EIO);
    KillPoint(state, "erase");
    if (!RangeOk(state, partition, range)) return Fail(EINVAL);
    if (partition.locked) return Fail(EIO);
    if (ConsumeFault(state, "erase", index)) {
        state.Save();
        return Fail(EIO);
    }
    char path[16];
    DevicePath(path, sizeof path, index);
    Fd device(RealOpen(path, O_RDWR | O_CLOEXEC));
    // The plan has counted this erase whatever happens now.
    bool erased = device.ok() && FillErased(device.get(), range->start, range->length, LoadStuckBit(state, index));
    if (!state.Save() || !erased) return Fail(EIO);
    return 0;
}

int Lock(int index, const erase_info_user *range, bool lock) {
    LockedState state;
    Partition partition;
    if (!state.Ok() || !LoadPartition(state, index, &partition)) return Fail(EIO);
    KillPoint(state, lock ? "lock" : "unlock");
    if (!RangeOk(state, partition, range)) return Fail(EINVAL);
    bool fails = ConsumeFault(state, lock ? "lock" : "unlock", index);
    char key[32];
    Key(key, sizeof key, "", index, ".locked");
    if (!fails && !state.Set(key, lock ? "yes" : "no")) return Fail(EIO);
    if (!state.Save() || fails) return Fail(EIO);
    return 0;
}

// Makes the whole-flash image: erased flash with every partition's window
// copied in.
bool MakeFlashImage(const LockedState &state, uint64_t spanStart, uint64_t spanSize) {
    Fd image(RealOpen(kFlashImageTmp, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!image.ok() || !FillErased(image.get(), 0, spanSize, StuckBit{})) return false;
    for (int i = 0; i < kMtdDevices; ++i) {
        Partition partition;
        if (!LoadPartition(state, i, &partition)) continue;
        char path[16];
        DevicePath(path, sizeof path, i);
        Fd device(RealOpen(path, O_RDONLY | O_CLOEXEC));
        if (!device.ok() || partition.address < spanStart || partition.address + partition.size > spanStart + spanSize ||
            !CopyRange(device.get(), 0, image.get(), partition.address - spanStart, partition.size))
            return false;
    }
    return ::rename(kFlashImageTmp, kFlashImage) == 0;
}

int Resize(int index, const unsigned char *arg) {
    const uint64_t address = Be32(arg), size = Be32(arg + 4);
    LockedState state;
    Partition partition;
    unsigned long long erase = 0, spanStart = 0, spanSize = 0;
    char span[64];
    if (!state.Ok() || !LoadPartition(state, index, &partition) || !LoadNumber(state, "flash.erase_size", &erase) ||
        erase == 0 || !state.Get("flash.span", span, sizeof span) || !ParsePair(span, &spanStart, &spanSize))
        return Fail(EIO);
    KillPoint(state, "resize");
    if (size == 0 || address % erase != 0 || size % erase != 0 || address < spanStart ||
        address + size > spanStart + spanSize)
        return Fail(EINVAL);
    for (int i = 0; i < kMtdDevices; ++i) {
        Partition other;
        if (i != index && LoadPartition(state, i, &other) && address < other.address + other.size &&
            other.address < address + size)
            return Fail(EINVAL);
    }
    if (address == partition.address && size == partition.size) return 0;

    char path[16];
    DevicePath(path, sizeof path, index);
    Fd device(RealOpen(path, O_RDWR | O_CLOEXEC));
    if (!device.ok()) return Fail(EIO);
    int imageFd = RealOpen(kFlashImage, O_RDWR | O_CLOEXEC);
    if (imageFd < 0 && errno == ENOENT && MakeFlashImage(state, spanStart, spanSize))
        imageFd = RealOpen(kFlashImage, O_RDWR | O_CLOEXEC);
    Fd image(imageFd);
    if (!image.ok()) return Fail(EIO);
    // The device's bytes back to its old window, then the new window in.
    char key[32], value[64];
    Key(key, sizeof key, "", index, ".range");
    std::snprintf(value, sizeof value, "0x%llX 0x%llX", static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(size));
    if (!CopyRange(device.get(), 0, image.get(), partition.address - spanStart, partition.size) ||
        !CopyRange(image.get(), address - spanStart, device.get(), 0, size) ||
        RealFtruncate(device.get(), static_cast<off_t>(size)) != 0 || !state.Set(key, value) || !state.Save())
        return Fail(EIO);
    return 0;
}

int SetFisEntry(int index, const unsigned char *arg) {
    char name[17];
    std::memcpy(name, arg, 16);
    name[16] = '\0';
    if (std::memchr(arg, '\0', 16) == nullptr) return Fail(EINVAL);
    LockedState state;
    char fis[16], expected[16];
    if (!state.Ok()) return Fail(EIO);
    KillPoint(state, "fis");
    Key(expected, sizeof expected, "", index, "");
    if (!state.Get("flash.fis", fis, sizeof fis) || std::strcmp(fis, expected) != 0) return Fail(EINVAL);
    char path[16];
    DevicePath(path, sizeof path, index);
    Fd device(RealOpen(path, O_RDWR | O_CLOEXEC));
    if (!device.ok()) return Fail(EIO);
    size_t nameLen = std::strlen(name);
    for (uint64_t at = 0;; at += kFisEntrySize) {
        unsigned char entry[kFisEntrySize];
        ssize_t n = ::pread(device.get(), entry, sizeof entry, static_cast<off_t>(at));
        if (n != static_cast<ssize_t>(sizeof entry) || entry[0] == 0xFF) return Fail(ENOENT);
        size_t entryLen = 0;
        while (entryLen < 16 && entry[entryLen] != '\0') ++entryLen;
        if (entryLen != nameLen || strncasecmp(reinterpret_cast<char *>(entry), name, nameLen) != 0) continue;
        PutBe32(entry + 16, Be32(arg + 16)); // flash address
        PutBe32(entry + 24, Be32(arg + 20)); // size
        PutBe32(entry + 32, Be32(arg + 24)); // data length
        if (!WriteFullyAt(device.get(), entry, sizeof entry, at)) return Fail(EIO);
        return 0;
    }
}

} // namespace

// ---- Helpers of both kinds of flash ----

FlashFd::~FlashFd() {
    if (fd_ >= 0) ::close(fd_);
}

bool LoadNumber(const LockedState &state, const char *key, unsigned long long *out) {
    char value[32];
    const char *end = nullptr;
    return state.Get(key, value, sizeof value) && ParseUnsigned(value, &end, out) && *end == '\0';
}

bool ConsumeFault(LockedState &state, const char *op, int index) {
    char key[48], plan[256], rest[256];
    std::snprintf(key, sizeof key, "fault.%s.mtd%d", op, index);
    if (!state.Get(key, plan, sizeof plan)) return false;
    bool fails = false;
    size_t used = 0;
    rest[0] = '\0';
    for (const char *p = plan; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        unsigned long long n = 0;
        const char *end = nullptr;
        if (!ParseUnsigned(p, &end, &n) || (*end != ' ' && *end != '\0')) return false; // not a plan: ignored
        p = end;
        if (n == 1) fails = true;
        if (n > 1) used += static_cast<size_t>(std::snprintf(rest + used, sizeof rest - used, "%s%llu", used ? " " : "", n - 1));
        if (used >= sizeof rest) return false;
    }
    if (used == 0) state.Remove(key);
    else state.Set(key, rest);
    return fails;
}

bool WriteFullyAt(int fd, const unsigned char *buf, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = RealPwrite(fd, buf + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteErased(int fd, uint64_t offset, uint64_t size) { return FillErased(fd, offset, size, StuckBit{}); }

uint32_t Be32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

void PutBe32(unsigned char *p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

int MtdIndexOfFd(int fd) {
    LoadIds();
    SavedErrno keep;
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return IndexOfStat(st);
}

int MtdIndexOfPath(int dirfd, const char *path) {
    LoadIds();
    SavedErrno keep;
    struct stat st;
    if (!path || ::fstatat(dirfd, path, &st, 0) != 0) return -1;
    return IndexOfStat(st);
}

bool IsMtdRequest(unsigned long request) {
    switch (request) {
    case kMemGetInfo:
    case kMemErase:
    case kMemLock:
    case kMemUnlock:
    case kResize:
    case kFisEntry:
    case kAltFormat:
    case kAltPartition:
    case kAltTable:
        return true;
    default:
        return false;
    }
}

int MtdRequest(int index, unsigned long request, void *arg) {
    if (AlternateFlashBoard()) return AlternateRequest(index, request, arg);
    {
        // A device without a partition in the state is a plain file.
        SavedErrno keep;
        char key[32], value[64];
        Key(key, sizeof key, "", index, ".range");
        if (!StateGet(key, value, sizeof value)) return -2;
    }
    if (!arg) return Fail(EFAULT);
    int saved = errno;
    int rc = -1;
    switch (request) {
    case kMemGetInfo: rc = GetInfo(index, arg); break;
    case kMemErase: rc = Erase(index, static_cast<const erase_info_user *>(arg)); break;
    case kMemLock: rc = Lock(index, static_cast<const erase_info_user *>(arg), true); break;
    case kMemUnlock: rc = Lock(index, static_cast<const erase_info_user *>(arg), false); break;
    case kResize: rc = Resize(index, static_cast<const unsigned char *>(arg)); break;
    case kFisEntry: rc = SetFisEntry(index, static_cast<const unsigned char *>(arg)); break;
    default: return -2;
    }
    if (rc == 0) errno = saved;
    return rc;
}

ssize_t MtdWrite(int index, const struct iovec *iov, int iovcnt, long long position) {
    if (iovcnt < 0 || position < 0) return Fail(EINVAL);
    uint64_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        total += iov[i].iov_len;
        if (total > SSIZE_MAX) return Fail(EINVAL);
    }
    LockedState state;
    Partition partition;
    if (!state.Ok()) return Fail(EIO);
    if (IsAlternateFlash(state)) return AlternateWrite(state, index, iov, iovcnt, position);
    if (!LoadPartition(state, index, &partition)) return -2;
    if (total == 0) return 0;
    KillPoint(state, "write");
    if (partition.locked) return Fail(EROFS);
    if (ConsumeFault(state, "write", index)) {
        state.Save();
        return Fail(EIO);
    }
    uint64_t limit = partition.size;
    char key[40];
    Key(key, sizeof key, "fault.full.", index, "");
    unsigned long long fullValue = 0;
    if (LoadNumber(state, key, &fullValue) && fullValue < limit) limit = fullValue;
    const uint64_t pos = static_cast<uint64_t>(position);
    if (pos >= limit) {
        state.Save();
        return Fail(ENOSPC);
    }
    const uint64_t count = total < limit - pos ? total : limit - pos;
    const StuckBit stuck = LoadStuckBit(state, index);

    char path[16];
    DevicePath(path, sizeof path, index);
    Fd device(RealOpen(path, O_RDWR | O_CLOEXEC));
    unsigned char old[8192];
    bool hit = false, ok = device.ok();
    uint64_t done = 0;
    for (int i = 0; ok && i < iovcnt && done < count; ++i) {
        const auto *data = static_cast<const unsigned char *>(iov[i].iov_base);
        uint64_t pieceLeft = iov[i].iov_len < count - done ? iov[i].iov_len : count - done;
        while (ok && pieceLeft > 0) {
            size_t n = static_cast<size_t>(pieceLeft < sizeof old ? pieceLeft : sizeof old);
            ok = ReadOrErased(device.get(), old, n, pos + done);
            for (size_t k = 0; ok && k < n; ++k) old[k] &= data[k];
            if (ok) ApplyStuckBit(stuck, pos + done, old, n, &hit);
            ok = ok && WriteFullyAt(device.get(), old, n, pos + done);
            data += n;
            done += n;
            pieceLeft -= n;
        }
    }
    if (hit && stuck.counted) {
        Key(key, sizeof key, "fault.stuck.", index, "");
        if (stuck.writes <= 1) {
            state.Remove(key);
        } else {
            char value[96];
            std::snprintf(value, sizeof value, "0x%llX %d %llu", static_cast<unsigned long long>(stuck.offset),
                          __builtin_ctz(stuck.mask), stuck.writes - 1);
            state.Set(key, value);
        }
    }
    // The plans have counted this write whatever happened to it.
    if (!state.Save() || !ok) return Fail(EIO);
    return static_cast<ssize_t>(count);
}

} // namespace fakekernel
