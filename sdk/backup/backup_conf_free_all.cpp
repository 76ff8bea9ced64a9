// Freeing the sets read by VEXABackupConfGetAll.
#define VEXA_MODULE "backup_conf_free_all"
#include "backup_internal.h"

extern "C" void VEXABackupConfFreeAll(void **rgSets, int count, int type) {
    if (!rgSets || count < 1) return;
    if (type != BACKUP_TYPE_NETBKP && type != BACKUP_TYPE_LOCALBKP) {
        BKP_LOG("Failed to free backup conf struct due to bad backup type [%d]!", type);
        return;
    }
    // Both kinds of record are single blocks.
    for (int i = 0; i < count; ++i) std::free(rgSets[i]);
    std::free(rgSets);
}
