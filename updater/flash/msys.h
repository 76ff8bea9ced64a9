// The alternate flash path: boards whose kernel reports the alternate flash
// (VEXAMTDIsMSys) carry their boot images on a flash that RedBoot's FIS
// directory does not divide. Its own driver formats it into 967 units of
// 16384 bytes and divides the units among eight partitions, /dev/mtd0 to
// /dev/mtd7 (partition i is /dev/mtd<i>, one after the other); the
// requests on the whole flash (format, partition, partition table) go
// through /dev/mtd0. The driver calls in UPDTMSysUpdate for the whole flash
// stage.
//
// Rules of this path:
// - It uses the plan rows, the backup and the block arithmetic of the FIS
//   path (flash.h), with the unit as the erase block and plan row i paired
//   with partition i by position; images are written with dd, and a plan
//   that needs more units in a partition formats and re-partitions the
//   whole flash.
// - After a format the backup copies are the only copy of every partition
//   without a new image: the write and the rollback take them from there.
//   A plan that cannot be carried out is refused before the format.
// - An interrupted update is finished by starting it again: a complete
//   backup is kept, the plan is made from the partition table saved with
//   it, and the flash is formatted again only when its partitions are not
//   the plan's. A group update, which takes no backup and rolls nothing
//   back, does not run while such a backup is pending.
// - The backup is removed at the end unless the flash could not be put back
//   after a failure; the driver's records cross to the kernel big-endian.
#ifndef UPDATER_FLASH_MSYS_H
#define UPDATER_FLASH_MSYS_H

#include "flash.h"

#define UPDT_MSYS_UNITS      967
#define UPDT_MSYS_UNIT_SIZE  16384
#define UPDT_MSYS_PARTITIONS 8
// The device the whole-flash requests go through.
#define UPDT_MSYS_DEVICE "/dev/mtd0"

// One pair of the driver's partition table: the partition's size and its
// data length, in bytes.
struct MSysPartition {
    BeU32 ulSize;
    BeU32 ulDataLength;
};
static_assert(sizeof(MSysPartition) == 8);

// The state of one alternate flash stage, handed from UPDTMSysUpdate to
// the write and the rollback: how the run began and what it did so far.
struct MSysRun {
    // It resumes an interrupted update from the complete backup that update
    // left: the flash may hold anything that run left, so the write compares
    // it with the backup and the plan.
    bool resumed = false;
    // The flash may have been changed by this run (a format or a write, and
    // always when it resumes): a failure before that has nothing to put back.
    bool touched = false;
    // The flash was formatted and re-partitioned by this run.
    int repartitioned = 0;
};

// How the driver's partitions compare with a list of 8 unit counts. A table
// that cannot be read is not known to be that list: whoever relies on the
// partitions' sizes makes them again.
enum class MSysLayout { kSame, kDifferent, kUnreadable };
MSysLayout UPDTMSysCompareLayout(const uint32_t *units);

// UPDTMSysDoPatch for the run RUN: a resumed run formats only when the
// partitions are not already the plan's, and writes again what the
// interrupted run did not leave as the plan wants it.
int UPDTMSysWritePlan(const FisEntry *entries, int count, MSysRun &run);

extern "C" {

// The driver's partition table as 8 entries (the plan rows' names, offset
// in the flash, size, data length); returns 8, or -1.
int UPDTMSysGetPartitionInfo(FisEntry *entries);
// The patch plan for the alternate flash from the 8 ENTRIES; 0 or -1.
int UPDTMSysInitPatchInfo(const FisEntry *entries, int count);
// Formats the flash into 967 units and makes the COUNT (8) partitions of
// UNITS units each; 0 or -1.
int UPDTMSysFormat(const uint32_t *units, int count);
// Writes the plan; *REPARTITIONED is set when the flash was formatted.
int UPDTMSysDoPatch(const FisEntry *entries, int count, int *repartitioned);
// Puts the old partitions of ENTRIES back from the backup, formatting the
// flash to their sizes first when it was re-partitioned.
int UPDTMSysRollBack(const FisEntry *entries, int count, int repartitioned);
// The whole flash stage on the alternate flash; *STAGE is the progress
// stage letter it moves. Returns the update's result code.
int UPDTMSysUpdate(char *stage);

} // extern "C"

// The units of a partition of SIZE bytes: SIZE / 16384, rounded up.
inline uint32_t UPDTMSysUnits(uint32_t size) {
    return static_cast<uint32_t>(UPDTBlocksFor(size, UPDT_MSYS_UNIT_SIZE));
}

#endif
