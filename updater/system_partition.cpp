// Whether the system partition can hold the unpacked package: the md device
// "/dev/md0" on RAID models, else the first partition of "/dev/hda".
#include "updater.h"

#include <cstdint>
#include <syslog.h>

namespace {

// Room kept free besides the unpacked package, in KiB.
constexpr int64_t kSpareKiB = 10240;
// A first partition of exactly this many sectors can grow into the space
// before a third partition that starts beyond kResizeableStart.
constexpr int64_t kSmallSystemSectors = 273042;
constexpr int64_t kResizedSystemSectors = 530082;
constexpr uint64_t kResizeableStart = 1333331;

} // namespace

extern "C" {

int UPDTIsSystemPartitionResizeable(void) {
    uint64_t start = 0;
    unsigned int type = 0;
    if (RCPartitionConfigs(3, "/dev/hda", &start, &type) < 0) {
        VLIBSyslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda3) failed", "updater", __LINE__);
        return 0;
    }
    if (start > kResizeableStart) return 1;
    VLIBSyslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%lu)", "updater", __LINE__,
               static_cast<unsigned long>(start));
    return 0;
}

int UPDTCheckSystemPartition(int64_t extractSizeKiB) {
    // In KiB. Kept in 64 bits: a device of 4 TiB or more does not wrap.
    uint64_t capacity = 0;
    if (VEXASupportRAID()) {
        RaidInfo *info = nullptr;
        const int rc = VEXARaidInfoGet("/dev/md0", &info);
        if (rc != 1) {
            VLIBSyslog(LOG_ERR, "%s:%d Failed to get RAID info, err=%d, errno=0x%X", "updater", __LINE__, rc,
                       VLIBErrGet());
            return 0;
        }
        capacity = info->size / 1024;
        VEXARaidInfoFree(info);
    } else {
        int64_t sectors = RCPartitionConfigs(1, "/dev/hda", nullptr, nullptr);
        if (sectors < 0) {
            VLIBSyslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda1) failed", "updater", __LINE__);
            return 0;
        }
        if (sectors == kSmallSystemSectors && UPDTIsSystemPartitionResizeable() == 1) {
            sectors = kResizedSystemSectors;
        }
        capacity = static_cast<uint64_t>(sectors) / 2;
    }

    // The space needed; a size beyond any disk saturates instead of wrapping.
    const int64_t needed = extractSizeKiB > INT64_MAX - kSpareKiB ? INT64_MAX : extractSizeKiB + kSpareKiB;
    if (needed <= 0 || static_cast<uint64_t>(needed) <= capacity) return 1;
    VLIBSyslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%lu < %lld)", "updater", __LINE__,
               static_cast<unsigned long>(capacity), static_cast<long long>(needed));
    return 0;
}

} // extern "C"
