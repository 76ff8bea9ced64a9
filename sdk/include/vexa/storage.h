/*
 * vexa/storage.h - libvexa: disk partitions and md RAID devices.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_STORAGE_H
#define VEXA_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels count from 1, so a zeroed level field matches none of them. The same holds for the status
   values below, whereas RAID_REBUILD_NONE is 0. */
#define RAID_LEVEL_0      1
#define RAID_LEVEL_1      2
#define RAID_LEVEL_5      3
#define RAID_LEVEL_6      4
#define RAID_LEVEL_LINEAR 5

#define RAID_STATUS_NORMAL   1
#define RAID_STATUS_DEGRADED 2
#define RAID_STATUS_CRASHED  3

#define RAID_REBUILD_NONE    0
#define RAID_REBUILD_RUNNING 1
#define RAID_REBUILD_PENDING 2

#define RAID_DISK_IN_SYNC     0 /* in sync or other */
#define RAID_DISK_FAULTY      1
#define RAID_DISK_ERROR       2
#define RAID_DISK_SPARE_SLOT  3
#define RAID_DISK_SPARE_NONE  4

/* One member disk of an array. pNext links it to the next disk of the same RaidInfo, whose
   pDiskList points to the first. */
typedef struct RaidDisk {
    char szPath[128];
    uint32_t state;
    struct RaidDisk *pNext;
} RaidDisk;

typedef struct RaidInfo {
    int mdNumber;
    int diskIndex;
    char szPath[128];
    uint32_t level;
    uint32_t status;
    uint32_t rebuildState;
    uint32_t rebuildDone;
    uint32_t rebuildTotal;
    uint64_t size;
    uint64_t arraySize;
    uint32_t raidDisks;
    RaidDisk *pDiskList;
} RaidInfo;

int64_t RCPartitionConfigs(int number, const char *disk, uint64_t *pStart,
                           unsigned int *pType);
/* Fills *ppInfo for the md device at path. VEXARaidInfoFree takes the RaidInfo this produces,
   together with its disk chain. */
int VEXARaidInfoGet(const char *path, RaidInfo **ppInfo);
void VEXARaidInfoFree(RaidInfo *pInfo);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_STORAGE_H */
