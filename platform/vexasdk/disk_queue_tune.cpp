// Raising a disk's queue attributes.
#define VEXASDK_MODULE "disk_queue_tune"
#include "vexasdk_internal.h"

namespace vexasdk {

bool TuneDiskQueue(const char *function, const std::string &disk, const DiskTuning &tuning) {
    if (!IsBlockName(disk)) {
        VEXASDK_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    const std::string queue = std::string(kSysBlock) + "/" + disk + "/queue/";
    // Both, even when the first fails.
    const bool readAhead = RaiseAttr(function, queue + "read_ahead_kb", tuning.readAheadKib);
    const bool requests = RaiseAttr(function, queue + "nr_requests", tuning.nrRequests);
    return readAhead && requests;
}

} // namespace vexasdk
