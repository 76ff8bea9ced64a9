// Shared by the modules of libvexasdk; not installed.
//
// Rules of this library:
//  - Every sysfs path is built from a name that passed one of the checks
//    below (a device path the caller gave, or a member entry read from an
//    array's md directory): names become path components, so a name with a
//    slash, "..", or anything but letters, digits, '_' and '-' never reaches
//    a path, and a refused path touches nothing.
//  - sysfs attributes are read and written with plain system calls, one
//    value per open, the way the kernel expects them: "N\n" written whole
//    into the opened attribute, then read back.
//  - A failure records the module name and line in the error state and logs
//    one line with the function and line, at error priority; a call that
//    fails on several attributes leaves the last failure in the error state.
#ifndef VEXASDK_INTERNAL_H
#define VEXASDK_INTERNAL_H

#include "vexasdk.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every module defines VEXASDK_MODULE as its own name first.
#define VEXASDK_ERR(code) VLIBErrSet((code), VEXASDK_MODULE, __LINE__)

namespace vexasdk {

inline constexpr const char *kSysBlock = "/sys/block";

// ---- names (block_name.cpp) ------------------------------------------------

// A kernel block device name: letters, digits, '_' and '-', at most 32.
bool IsBlockName(std::string_view name);
// "mdN" (N decimal without leading zeros, at most 4 digits).
bool IsMdName(std::string_view name);
// The array name of a plain "/dev/mdN", or nullopt.
std::optional<std::string> MdNameOfPath(const char *path);
// The partition name of a plain "/dev/<disk><partition>" ("/dev/hda3" ->
// "hda3", "/dev/nvme0n1p2" -> "nvme0n1p2"), or nullopt.
std::optional<std::string> PartitionNameOfPath(const char *path);
// The disk a partition lies on and its number ("sda4" -> "sda", 4;
// "nvme0n1p2" -> "nvme0n1", 2); a whole disk gives itself and 0; "" when
// NAME is no block name.
std::string DiskOfPartition(std::string_view name, int *number);

// ---- md arrays (raid_path_enum.cpp) ----------------------------------------

// Whether an md/array_state text is that of a running array: anything but
// "inactive", "clear" and nothing.
bool IsRunningState(std::string_view state);

// ---- attributes (sysfs_attr.cpp) ----------------------------------------

// The text of an attribute without its trailing newline; nullopt when it
// cannot be read (the error recorded unless QUIET).
std::optional<std::string> ReadAttr(const std::string &path, bool quiet = false);
// The attribute as an unsigned decimal number; nullopt with the error
// recorded when it cannot be read or is no number.
std::optional<unsigned long> ReadNumberAttr(const std::string &path);

// Brings the numeric attribute at PATH up to TARGET: written as "TARGET\n"
// when it holds less, then read back. False (error recorded and logged by
// FUNCTION) when it cannot be read or written or reads back otherwise.
bool RaiseAttr(const char *function, const std::string &path, unsigned long target);

// ---- the tuning table (tuning_table.cpp) ----------------------------------

struct ArrayShape {
    std::string level;     // as md/level shows it: "raid5"
    unsigned members = 0;  // md/raid_disks
    unsigned chunkKib = 0; // md/chunk_size / 1024
};

struct DiskTuning {
    unsigned long readAheadKib = 0;
    unsigned long nrRequests = 0;
};

struct ArrayTuning {
    std::optional<unsigned long> stripeCacheSize; // raid4, raid5, raid6 only
    unsigned long readAheadKib = 0;               // the array's queue
    DiskTuning memberDisk;                        // each member's disk
};

ArrayTuning TuningForArray(const ArrayShape &shape);
// A data volume on one partition of a disk without RAID.
DiskTuning TuningForLoneDisk();

// ---- the disk of a member or partition (disk_queue_tune.cpp) ---------------

// Raises the queue attributes of DISK to TUNING. False when any failed (the
// others are still applied).
bool TuneDiskQueue(const char *function, const std::string &disk, const DiskTuning &tuning);

} // namespace vexasdk

#endif
