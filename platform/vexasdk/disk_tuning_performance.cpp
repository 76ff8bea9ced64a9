// Performance tuning of the disk under a data partition.
#define VEXASDK_MODULE "disk_tuning_performance"
#include "vexasdk_internal.h"

#include <new>
#include <sys/stat.h>
#include <syslog.h>

// Returns 0 when the disk's read_ahead_kb and nr_requests reach the lone-disk targets. Returns -1
// with ERR_BAD_PARAMETERS for a path that is no plain partition, or with ERR_NOT_FOUND when the
// partition is absent from sysfs.
extern "C" int VEXADiskTuningPerformance(const char *szPath) {
    using namespace vexasdk;
    try {
        auto partition = PartitionNameOfPath(szPath);
        if (!partition) {
            VEXASDK_ERR(ERR_BAD_PARAMETERS);
            VLIBSyslog(LOG_ERR, "%s(%d): not a partition path", __func__, __LINE__);
            return -1;
        }
        int number = 0;
        const std::string disk = DiskOfPartition(*partition, &number);
        const std::string partitionDir = std::string(kSysBlock) + "/" + disk + "/" + *partition;
        struct stat st;
        // For "/dev/hda3" this checks /sys/block/hda/hda3: the partition must be a directory
        // inside its disk's directory, so a missing disk or partition fails before anything is
        // written.
        if (::stat(partitionDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            VEXASDK_ERR(ERR_NOT_FOUND);
            VLIBSyslog(LOG_ERR, "%s(%d): no partition %s", __func__, __LINE__, partition->c_str());
            return -1;
        }
        return TuneDiskQueue(__func__, disk, TuningForLoneDisk()) ? 0 : -1;
    } catch (const std::bad_alloc &) {
        VEXASDK_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
