// The board's NOR flash (flash.cpp): what the request and I/O entry points
// of the fake kernel ask of it.
#ifndef FAKEKERNEL_FLASH_H
#define FAKEKERNEL_FLASH_H

#include "fakekernel.h"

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

} // namespace fakekernel

#endif
