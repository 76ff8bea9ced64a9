// The board's /sys/block tree beyond md0's member files: the md arrays of
// the profile with their md attributes and queue, and the disks under them
// with their queue files and partition directories, laid out the way the
// md driver and the block layer show them.
//
//   /sys/block/mdN/md/array_state, level, raid_disks, chunk_size (bytes)
//   /sys/block/mdN/md/stripe_cache_size          raid4, raid5 and raid6
//   /sys/block/mdN/md/dev-MEMBER/state, slot     each member in_sync
//   /sys/block/mdN/queue/read_ahead_kb
//   /sys/block/DISK/queue/read_ahead_kb, nr_requests
//   /sys/block/DISK/PART/partition               the partition number
//
// Inside a board the fake kernel refuses writers of a /sys file without a
// write bit, as the kernel does for attributes without a store method, so a
// test makes an attribute read-only with chmod.
#ifndef BOARDSIM_SYSFS_TREE_H
#define BOARDSIM_SYSFS_TREE_H

#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

struct Profile;

// One md array: "mdN:LEVEL:STATE:CHUNK_KIB:MEMBER[,MEMBER...]".
struct MdArray {
    std::string name;  // "md2"
    std::string level; // as md/level shows it: "raid5", "raid1", "linear", ...
    std::string state; // md/array_state: "clean", "active", "inactive", ...
    unsigned chunkKib = 0;
    std::vector<std::string> members; // partitions ("sda4") or whole disks ("sdc")
};

// Initial queue values of a disk: "DISK:READ_AHEAD_KB:NR_REQUESTS".
struct DiskQueue {
    std::string name;
    unsigned readAheadKib = kDefaultReadAheadKib;
    unsigned nrRequests = kDefaultNrRequests;

    static constexpr unsigned kDefaultReadAheadKib = 128;
    static constexpr unsigned kDefaultNrRequests = 128;
};

bool ParseMdArray(std::string_view text, std::vector<MdArray> &out);
std::string FormatMdArray(const MdArray &array);
bool ParseDiskQueue(std::string_view text, std::vector<DiskQueue> &out);
std::string FormatDiskQueue(const DiskQueue &disk);

// The disk a member or partition name lies on ("sda4" -> "sda",
// "nvme0n1p2" -> "nvme0n1", "sdc" -> "sdc") and its partition number
// (0 for a whole disk).
std::string DiskOfPartition(const std::string &name, int *number);

struct SysBlockFile {
    std::string path; // absolute inside the board ("/sys/block/...")
    std::string content;
};

// The files of the tree for PROFILE (md0's member directories excepted:
// the board writes those from its md0 options). A board without RAID has
// its disk hda with the partitions of its partition table.
std::vector<SysBlockFile> SysBlockFiles(const Profile &profile);

} // namespace boardsim

#endif
