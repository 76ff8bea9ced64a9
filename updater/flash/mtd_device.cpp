// The MTD device operations: every function opens the device, performs one
// request of the flash driver and closes the device again. Failures go to
// the system log only; retrying is the caller's business.
#include "flash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

// The request numbers are the board's (its kernel encodes the direction of
// a request as PowerPC does), whatever the host; the records are the
// kernel's own.
static_assert(sizeof(struct mtd_info_user) == MTD_INFO_SIZE);
static_assert(sizeof(struct erase_info_user) == 8);

namespace {

using UniqueFd = flash::Fd;

UniqueFd OpenDevice(const char *path, int flags) { return UniqueFd(open(path, flags | O_CLOEXEC)); }

// Sends a request over the whole device's range (erase, lock, unlock):
// opens the device read-write, reads its size, sends the request. Failures
// are logged under the calling function's name; `what` names the request
// in the failure message ("erase", "lock/unlock").
int WholeDeviceRequest(const char *function, const char *path, unsigned long request, const char *what) {
    UniqueFd fd = OpenDevice(path, O_RDWR);
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", function, __LINE__, path, errno);
        return -1;
    }
    struct mtd_info_user info;
    std::memset(&info, 0, sizeof info);
    if (ioctl(fd.get(), MTD_REQ_MEMGETINFO, &info) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", function, __LINE__, path,
                   errno);
        return -1;
    }
    struct erase_info_user range = {0, info.size};
    if (ioctl(fd.get(), request, &range) != 0) {
        VLIBSyslog(LOG_ERR, "Could not %s MTD device: %s, errno = %d\n", what, path, errno);
        return -1;
    }
    return 0;
}

} // namespace

FisEntryUpdate FisEntryUpdateMake(const char *name, uint32_t flashAddr, uint32_t size, uint32_t dataLength) {
    FisEntryUpdate entry;
    std::memset(&entry, 0, sizeof entry);
    if (name) std::memcpy(entry.szName, name, strnlen(name, FIS_NAME_SIZE - 1));
    entry.ulFlashAddr = flashAddr;
    entry.ulSize = size;
    entry.ulDataLength = dataLength;
    return entry;
}

extern "C" {

int VEXAMTDErasePartition(const char *path) {
    if (!path) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // One request erases the whole partition.
    return WholeDeviceRequest(__func__, path, MTD_REQ_MEMERASE, "erase");
}

int VEXAMTDGetDeviceInfo(const char *path, void *info, int length) {
    if (!path || !info || length < MTD_INFO_SIZE) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    std::memset(info, 0, static_cast<size_t>(length));
    UniqueFd fd = OpenDevice(path, O_RDONLY);
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (ioctl(fd.get(), MTD_REQ_MEMGETINFO, info) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

int VEXAMTDGetPartitionInfo(const char *path, void *buffer, int length, int *total) {
    // A null buffer only counts, and only with length 0.
    if (!path || !total || (buffer && length <= 0) || (!buffer && length != 0)) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    UniqueFd fd = OpenDevice(path, O_RDONLY);
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    auto *out = static_cast<unsigned char *>(buffer);
    int count = 0;
    int64_t bytes = 0;
    for (;;) {
        unsigned char entry[FIS_ENTRY_SIZE];
        errno = 0; // a device that ends early leaves no error of its own
        if (flash::ReadFully(fd.get(), entry, sizeof entry) != static_cast<ssize_t>(sizeof entry)) {
            VLIBSyslog(LOG_ERR, "%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__, path, errno);
            return -1;
        }
        if (entry[0] == FIS_END_MARK) break;
        bytes += FIS_ENTRY_SIZE;
        if (out) {
            if (bytes > length) {
                VLIBSyslog(LOG_ERR, "%s(%d): not enough memory", __func__, __LINE__);
                return -1;
            }
            std::memcpy(out + (bytes - FIS_ENTRY_SIZE), entry, sizeof entry);
        } else if (bytes > INT32_MAX - FIS_ENTRY_SIZE) {
            // No flash holds a directory this long: the total would not fit.
            VLIBSyslog(LOG_ERR, "%s(%d): not enough memory", __func__, __LINE__);
            return -1;
        }
        ++count;
    }
    *total = static_cast<int>(bytes);
    return count;
}

int VEXAMTDModifyFISEntry(const char *path, const FisEntryUpdate *entry) {
    if (!path || !entry) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    UniqueFd fd = OpenDevice(path, O_RDWR);
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__, path, errno);
        return -1;
    }
    // The driver's copy: the request never writes into the caller's record.
    FisEntryUpdate request = *entry;
    if (ioctl(fd.get(), MTD_REQ_FIS_ENTRY, &request) != 0) {
        VLIBSyslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__, path, errno);
        return -1;
    }
    return 0;
}

int VEXAMTDModifyPartitionSize(const char *path, uint32_t address, uint32_t size) {
    if (!path) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    UniqueFd fd = OpenDevice(path, O_RDWR);
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__, path, errno);
        return -1;
    }
    MtdPartitionRange range;
    range.ulFlashAddr = address;
    range.ulSize = size;
    if (ioctl(fd.get(), MTD_REQ_RESIZE, &range) != 0) {
        VLIBSyslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", path, errno);
        return -1;
    }
    return 0;
}

int VEXAMTDILock(const char *path, int lock) {
    if (!path) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    return WholeDeviceRequest(__func__, path, lock == 1 ? MTD_REQ_MEMLOCK : MTD_REQ_MEMUNLOCK, "lock/unlock");
}

int VEXAMTDLockPartition(const char *path) { return VEXAMTDILock(path, 1); }

int VEXAMTDUnlockPartition(const char *path) { return VEXAMTDILock(path, 0); }

int VEXAMTDIsMSys(void) {
    uint32_t kind = 0;
    if (syscall(SYS_VEXA_FLASH_KIND, &kind) != 0) return 0;
    return (kind & VEXA_FLASH_KIND_MSYS) ? 1 : 0;
}

} // extern "C"
