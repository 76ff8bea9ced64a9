// The board's NOR flash (flash.cpp): what the request and I/O entry points
// of the fake kernel ask of it.
#ifndef FAKEKERNEL_FLASH_H
#define FAKEKERNEL_FLASH_H

#include "fakekernel.h"

#include <cstdint>
#include <sys/uio.h>

namespace fakekernel {

// /dev/mtd0 .. /dev/mtd7.
inline constexpr int kMtdDevices = 8;

// The board's request numbers (its kernel encodes a request's direction
// as PowerPC does).
inline constexpr unsigned long kMemGetInfo = 0x40204D01UL;
inline constexpr unsigned long kMemErase = 0x80084D02UL;
inline constexpr unsigned long kMemLock = 0x80084D05UL;
inline constexpr unsigned long kMemUnlock = 0x80084D06UL;
inline constexpr unsigned long kResize = 0x80084D16UL;
inline constexpr unsigned long kFisEntry = 0x801C4D17UL;
// The alternate flash's requests (alternate_flash.cpp), on /dev/mtd0.
inline constexpr unsigned long kAltFormat = 0x80044D18UL;    // the unit count as the argument's value
inline constexpr unsigned long kAltPartition = 0x80044D19UL; // 8 big-endian unit counts
inline constexpr unsigned long kAltTable = 0x40044D1AUL;     // 8 big-endian (size, data length) pairs

// N when FD (or PATH, relative to DIRFD) is the board's /dev/mtdN, else -1.
// errno is kept.
int MtdIndexOfFd(int fd);
int MtdIndexOfPath(int dirfd, const char *path);

bool IsMtdRequest(unsigned long request);
// Answers an MTD request on device INDEX: 0, or -1 with errno; -2 when the
// device is not a flash partition (the request passes through then).
int MtdRequest(int index, unsigned long request, void *arg);

// Writes the IOV bytes at POSITION of device INDEX with the flash's
// semantics: the byte count, or -1 with errno; -2 when the device is not a
// flash partition (the write passes through then).
ssize_t MtdWrite(int index, const struct iovec *iov, int iovcnt, long long position);

// The alternate flash (alternate_flash.cpp): a board whose state says
// "flash.kind" = alternate has it instead of the NOR flash.
bool IsAlternateFlash(const LockedState &state);
// The same from the state file as it is now; errno is kept.
bool AlternateFlashBoard();
// MtdRequest and MtdWrite on such a board; the same results.
int AlternateRequest(int index, unsigned long request, void *arg);
ssize_t AlternateWrite(LockedState &state, int index, const struct iovec *iov, int iovcnt, long long position);

// Helpers of both kinds of flash (flash.cpp).
// Sets errno and returns -1.
inline int FlashFail(int error) {
    errno = error;
    return -1;
}
// Owns a descriptor of the real open().
class FlashFd {
public:
    explicit FlashFd(int fd) : fd_(fd) {}
    ~FlashFd();
    FlashFd(const FlashFd &) = delete;
    FlashFd &operator=(const FlashFd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};
// "fault.OP.mtdINDEX" = "K L ...": true when this request is one the plan
// fails; counts the plan down in STATE.
bool ConsumeFault(LockedState &state, const char *op, int index);
// A number of the state: decimal or 0x hexadecimal.
bool LoadNumber(const LockedState &state, const char *key, unsigned long long *out);
// Writes all SIZE bytes at OFFSET with the real pwrite.
bool WriteFullyAt(int fd, const unsigned char *buf, size_t size, uint64_t offset);
// SIZE bytes of erased flash (0xFF) at OFFSET.
bool WriteErased(int fd, uint64_t offset, uint64_t size);
uint32_t Be32(const unsigned char *p);
void PutBe32(unsigned char *p, uint32_t value);

} // namespace fakekernel

#endif
