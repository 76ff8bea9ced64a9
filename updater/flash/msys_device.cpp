// The alternate flash driver's whole-flash requests on /dev/mtd0: the
// partition table (and the partitions' sizes compared with a list of unit
// counts), and the format followed by the new partitions. Each call opens
// the device, makes its requests and closes it again.
#include "msys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

namespace {

flash::Fd OpenFlash() { return flash::Fd(open(UPDT_MSYS_DEVICE, O_RDWR | O_CLOEXEC)); }

} // namespace

MSysLayout UPDTMSysCompareLayout(const uint32_t *units) {
    FisEntry now[UPDT_MSYS_PARTITIONS];
    if (!units || UPDTMSysGetPartitionInfo(now) < 0) return MSysLayout::kUnreadable;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
        if (UPDTMSysUnits(now[i].ulSize) != units[i]) return MSysLayout::kDifferent;
    return MSysLayout::kSame;
}

extern "C" {

int UPDTMSysGetPartitionInfo(FisEntry *entries) {
    if (!entries) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    flash::Fd fd = OpenFlash();
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    MSysPartition table[UPDT_MSYS_PARTITIONS];
    std::memset(table, 0, sizeof table);
    if (ioctl(fd.get(), MTD_REQ_MSYS_PART_TABLE, table) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The partitions lie one after the other: each one's place is the sum
    // of the sizes before it. Plan row i names partition i.
    const int rows = UPDTPlanRowCount();
    uint32_t offset = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        FisEntry &entry = entries[i];
        std::memset(&entry, 0, sizeof entry);
        if (i < rows) std::memcpy(entry.szName, gPatchInfo[i].part, strnlen(gPatchInfo[i].part, FIS_NAME_SIZE));
        entry.ulFlashAddr = offset;
        entry.ulSize = table[i].ulSize.Get();
        entry.ulDataLength = table[i].ulDataLength.Get();
        offset += table[i].ulSize.Get();
    }
    return UPDT_MSYS_PARTITIONS;
}

int UPDTMSysFormat(const uint32_t *units, int count) {
    if (!units || count != UPDT_MSYS_PARTITIONS) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    flash::Fd fd = OpenFlash();
    if (!fd) {
        VLIBSyslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The format takes the unit count itself, not a pointer to it.
    if (ioctl(fd.get(), MTD_REQ_MSYS_FORMAT, static_cast<unsigned long>(UPDT_MSYS_UNITS)) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    BeU32 list[UPDT_MSYS_PARTITIONS];
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) list[i] = units[i];
    if (ioctl(fd.get(), MTD_REQ_MSYS_PARTITION, list) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

} // extern "C"
