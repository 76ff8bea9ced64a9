// The alternate flash: a board whose boot flash is not RedBoot's NOR flash
// but a flash with a driver of its own. The driver formats the flash into
// units and divides them among eight partitions, /dev/mtd0 .. /dev/mtd7,
// one after the other; the requests on the whole flash go through
// /dev/mtd0. Each device is a regular file of the board holding exactly
// its partition's bytes.
//
// State file keys (boardsim create writes them from the profile):
//   flash.kind=alternate          this board has the alternate flash
//   flash.units=N                 the flash's capacity in units, the value a
//                                 format takes (967)
//   flash.unit_size=N             bytes per unit (16384)
//   mtdN.name=NAME                the partition's name (for people)
//   mtdN.units=N                  its size in units
//   mtdN.data_len=BYTES           its data length: the end of the furthest
//                                 write since the partition was made
// Fault plans, counted down as for the NOR flash (a failing request changes
// nothing):
//   fault.format.mtd0=K L ...     the K-th, L-th, ... format fails with EIO
//   fault.partition.mtd0=K ...    likewise the partition request
//   fault.write.mtdN=K ...        likewise one write call (nothing written)
//   fault.full.mtdN=BYTES         writes at or past BYTES fail with ENOSPC
//   fault.kill=OP K               OP format, partition or write (kill.h)
//
// Requests (the board's request numbers; the whole-flash ones on /dev/mtd0
// only, EINVAL elsewhere):
//   format     0x80044D18, the unit count as the argument's value (not a
//              pointer): every partition reads erased (0xFF) from then on,
//              keeps its size, and its data length becomes 0. EINVAL for
//              another count than the flash's.
//   partition  0x80044D19, a pointer to 8 big-endian unit counts: the
//              partitions get those sizes, erased, with data length 0.
//              EINVAL for a count of 0 or more units than the flash has.
//   table      0x40044D1A, a pointer to 8 pairs of big-endian u32: each
//              partition's size in bytes and its data length.
//   MEMGETINFO the partition's size, the unit as its erase block size.
// Every other flash request fails with ENOTTY: this driver has no locks,
// no erase and no FIS directory. A write overwrites what was there (no
// erase is needed); one past the partition's end is cut short, one at the
// end fails with ENOSPC.
#include "flash.h"

#include "kill.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <unistd.h>

namespace fakekernel {

namespace {

constexpr int kPartitions = 8;

int Fail(int error) { return FlashFail(error); }
using Fd = FlashFd;

void Key(char *out, size_t size, int index, const char *suffix) {
    std::snprintf(out, size, "mtd%d.%s", index, suffix);
}

// The flash's geometry.
struct Geometry {
    unsigned long long units = 0;    // capacity
    unsigned long long unitSize = 0; // bytes per unit
};

bool LoadGeometry(const LockedState &state, Geometry *out) {
    return LoadNumber(state, "flash.units", &out->units) && LoadNumber(state, "flash.unit_size", &out->unitSize) &&
           out->unitSize > 0;
}

// Partition INDEX: its size in units and its data length.
struct Partition {
    unsigned long long units = 0;
    unsigned long long dataLength = 0;
};

bool LoadPartition(const LockedState &state, int index, Partition *out) {
    char key[32];
    Key(key, sizeof key, index, "units");
    if (!LoadNumber(state, key, &out->units)) return false;
    Key(key, sizeof key, index, "data_len");
    if (!LoadNumber(state, key, &out->dataLength)) out->dataLength = 0;
    return true;
}

bool SetNumber(LockedState &state, int index, const char *suffix, unsigned long long value) {
    char key[32], text[32];
    Key(key, sizeof key, index, suffix);
    std::snprintf(text, sizeof text, "%llu", value);
    return state.Set(key, text);
}

int OpenDevice(int index) {
    char path[16];
    std::snprintf(path, sizeof path, "/dev/mtd%d", index);
    return RealOpen(path, O_RDWR | O_CLOEXEC);
}

// Device INDEX becomes SIZE erased bytes with data length 0.
bool Recreate(LockedState &state, int index, uint64_t size) {
    Fd device(OpenDevice(index));
    return device.ok() && RealFtruncate(device.get(), static_cast<off_t>(size)) == 0 &&
           WriteErased(device.get(), 0, size) && SetNumber(state, index, "data_len", 0);
}

// The request on the whole flash, under the state's lock: the kill plan
// and the fault plan of OP are counted first; a failing request changes
// nothing.
int Format(uintptr_t units) {
    LockedState state;
    Geometry geometry;
    if (!state.Ok() || !LoadGeometry(state, &geometry)) return Fail(EIO);
    KillPoint(state, "format");
    if (units != geometry.units) return Fail(EINVAL);
    if (ConsumeFault(state, "format", 0)) {
        state.Save();
        return Fail(EIO);
    }
    bool ok = true;
    for (int i = 0; i < kPartitions; ++i) {
        Partition partition;
        if (LoadPartition(state, i, &partition)) ok = Recreate(state, i, partition.units * geometry.unitSize) && ok;
    }
    if (!state.Save() || !ok) return Fail(EIO);
    return 0;
}

int MakePartitions(const unsigned char *arg) {
    LockedState state;
    Geometry geometry;
    if (!state.Ok() || !LoadGeometry(state, &geometry)) return Fail(EIO);
    KillPoint(state, "partition");
    unsigned long long counts[kPartitions], total = 0;
    for (int i = 0; i < kPartitions; ++i) {
        counts[i] = Be32(arg + 4 * i);
        total += counts[i];
        if (counts[i] == 0) return Fail(EINVAL);
    }
    if (total > geometry.units) return Fail(EINVAL);
    if (ConsumeFault(state, "partition", 0)) {
        state.Save();
        return Fail(EIO);
    }
    bool ok = true;
    for (int i = 0; i < kPartitions && ok; ++i)
        ok = SetNumber(state, i, "units", counts[i]) && Recreate(state, i, counts[i] * geometry.unitSize);
    if (!state.Save() || !ok) return Fail(EIO);
    return 0;
}

int Table(unsigned char *arg) {
    LockedState state;
    Geometry geometry;
    if (!state.Ok() || !LoadGeometry(state, &geometry)) return Fail(EIO);
    unsigned char table[kPartitions * 8] = {};
    for (int i = 0; i < kPartitions; ++i) {
        Partition partition;
        if (!LoadPartition(state, i, &partition)) continue;
        PutBe32(table + 8 * i, static_cast<uint32_t>(partition.units * geometry.unitSize));
        PutBe32(table + 8 * i + 4, static_cast<uint32_t>(partition.dataLength));
    }
    std::memcpy(arg, table, sizeof table);
    return 0;
}

int GetInfo(int index, void *arg) {
    LockedState state;
    Geometry geometry;
    Partition partition;
    if (!state.Ok() || !LoadGeometry(state, &geometry) || !LoadPartition(state, index, &partition)) return Fail(EIO);
    mtd_info_user info;
    std::memset(&info, 0, sizeof info);
    info.type = MTD_NANDFLASH;
    info.flags = MTD_CAP_NANDFLASH;
    info.size = static_cast<uint32_t>(partition.units * geometry.unitSize);
    info.erasesize = static_cast<uint32_t>(geometry.unitSize);
    info.writesize = 512;
    std::memcpy(arg, &info, sizeof info);
    return 0;
}

} // namespace

bool IsAlternateFlash(const LockedState &state) {
    char kind[16];
    return state.Get("flash.kind", kind, sizeof kind) && std::strcmp(kind, "alternate") == 0;
}

bool AlternateFlashBoard() {
    SavedErrno keep;
    char kind[16];
    return StateGet("flash.kind", kind, sizeof kind) && std::strcmp(kind, "alternate") == 0;
}

int AlternateRequest(int index, unsigned long request, void *arg) {
    {
        // A device without a partition in the state is a plain file.
        SavedErrno keep;
        char key[32], value[32];
        Key(key, sizeof key, index, "units");
        if (!StateGet(key, value, sizeof value)) return -2;
    }
    const int saved = errno;
    int rc = -1;
    switch (request) {
    case kAltFormat:
        // The argument is the unit count itself.
        rc = index != 0 ? Fail(EINVAL) : Format(reinterpret_cast<uintptr_t>(arg));
        break;
    case kAltPartition:
        if (!arg) return Fail(EFAULT);
        rc = index != 0 ? Fail(EINVAL) : MakePartitions(static_cast<const unsigned char *>(arg));
        break;
    case kAltTable:
        if (!arg) return Fail(EFAULT);
        rc = index != 0 ? Fail(EINVAL) : Table(static_cast<unsigned char *>(arg));
        break;
    case kMemGetInfo:
        if (!arg) return Fail(EFAULT);
        rc = GetInfo(index, arg);
        break;
    default:
        return Fail(ENOTTY);
    }
    if (rc == 0) errno = saved;
    return rc;
}

ssize_t AlternateWrite(LockedState &state, int index, const struct iovec *iov, int iovcnt, long long position) {
    Geometry geometry;
    Partition partition;
    if (!LoadGeometry(state, &geometry)) return Fail(EIO);
    if (!LoadPartition(state, index, &partition)) return -2;
    uint64_t total = 0;
    for (int i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
    if (total == 0) return 0;
    KillPoint(state, "write");
    if (ConsumeFault(state, "write", index)) {
        state.Save();
        return Fail(EIO);
    }
    uint64_t limit = partition.units * geometry.unitSize;
    char key[40];
    std::snprintf(key, sizeof key, "fault.full.mtd%d", index);
    unsigned long long full = 0;
    if (LoadNumber(state, key, &full) && full < limit) limit = full;
    const uint64_t pos = static_cast<uint64_t>(position);
    if (pos >= limit) {
        state.Save();
        return Fail(ENOSPC);
    }
    const uint64_t count = total < limit - pos ? total : limit - pos;

    Fd device(OpenDevice(index));
    bool ok = device.ok();
    uint64_t done = 0;
    for (int i = 0; ok && i < iovcnt && done < count; ++i) {
        const uint64_t n = iov[i].iov_len < count - done ? iov[i].iov_len : count - done;
        ok = WriteFullyAt(device.get(), static_cast<const unsigned char *>(iov[i].iov_base), static_cast<size_t>(n),
                          pos + done);
        done += n;
    }
    if (ok && pos + count > partition.dataLength) ok = SetNumber(state, index, "data_len", pos + count);
    // The plans have counted this write whatever happened to it.
    if (!state.Save() || !ok) return Fail(EIO);
    return static_cast<ssize_t>(count);
}

} // namespace fakekernel
