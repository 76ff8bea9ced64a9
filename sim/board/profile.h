// A board profile: what `boardsim create` builds and `boardsim run` mounts.
#ifndef BOARDSIM_PROFILE_H
#define BOARDSIM_PROFILE_H

#include "accounts.h"
#include "flash_layout.h"
#include "sysfs_tree.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// How the board answers one appliance system call: 0, or -1 with an errno.
struct SyscallAnswer {
    bool ok = false;
    int error = 38; // ENOSYS: what a kernel without the call answers
};

struct TmpfsMount {
    std::string path;
    unsigned long long bytes = 0;
};

// One member directory of /sys/block/md0/md: dev-NAME with its "state" and
// "slot" files (a missing value leaves the file out).
struct MdMember {
    std::string name;
    std::optional<std::string> state;
    std::optional<std::string> slot;
};

// One partition as the board's sfdisk reports it.
struct Partition {
    std::string disk; // "hda"
    int number = 0;
    unsigned long long start = 0, end = 0, sectors = 0;
    unsigned type = 0x83;
};

// A line the board's sfdisk prints as it is for one partition.
struct SfdiskRaw {
    std::string disk;
    int number = 0;
    std::string line; // empty: no output at all
};

// An outside program of the appliance replaced by the board's stand-in.
struct StandIn {
    std::string path;
    int status = 0;
};

struct Setting {
    std::string key, value;
};

struct Profile {
    std::string model = "quillmar_powerpc_k310+_1hd";
    bool unique = true; // the "unique" key is written
    int major = 2;
    std::string minor = "3";
    std::string phase = "GM";
    int build = 900;
    std::optional<std::string> versionFileRaw; // replaces /etc.defaults/VERSION
    std::string kind = "standard";             // standard, junior, alternate
    std::optional<std::string> hwVersion;      // raw vexa_hw_version content
    bool raid = true;
    bool initrd = true;
    bool writeable = true;
    long long writeableFreeMib = 256;
    long long uptime = 120;
    std::string serial = "B5K1N00123";
    // Appliance system calls answered by the fake kernel: 401 (flash kind),
    // 405 (flash driver buffer). Unset entries take the board kind's default.
    std::map<int, SyscallAnswer> syscalls;
    std::vector<TmpfsMount> tmpfs;
    std::vector<std::string> roDirs;
    // Extra keys of the settings files: "info" goes into both
    // vexainfo.conf files, "conf" only into /etc/vexainfo.conf.
    std::vector<Setting> info, conf;

    // Network: its own namespace with veth interfaces.
    bool network = true;
    int eth0Mtu = 1500;
    int linkSpeed = 1000; // Mbit/s the link settings request reports; 0: not supported
    bool bond = false;    // bond0 over eth0 and eth1
    // The DDP socket of service "zip" in /etc/services; 0: not listed.
    int zipService = 6;

    // md0, the system volume of RAID boards.
    int raidLevel = 1;
    int raidDisks = 2;
    unsigned long long mdSize = 2ULL << 30;
    std::optional<long long> mdArrayKib; // default: mdSize / 1024
    std::string mdSync = "0,0,0";        // "A,B,C" or "none"
    bool mdInactive = false;
    bool mdNoMembers = false;
    std::vector<MdMember> mdMembers; // default: sda3 and sdb3 in sync

    // The /sys/block tree: more md arrays (md0 too: its array files, and
    // its members unless the md0 options above name them) and the initial
    // queue values of disks (sysfs_tree.h).
    std::vector<MdArray> mdArrays;
    std::vector<DiskQueue> disks;

    // The board's sfdisk: defaults for hda, overridden per partition.
    std::vector<Partition> partitions;
    std::vector<SfdiskRaw> sfdiskRaw;
    std::vector<StandIn> standIns; // besides /sbin/sfdisk

    // The NOR flash: erase block size, the partitions behind /dev/mtd0..
    // (empty: the board kind's default layout), FIS directory entries
    // without a partition, and old image lengths.
    uint32_t flashEraseSize = kDefaultEraseSize;
    std::vector<FlashPartition> flashLayout;
    std::vector<FisRecord> fisExtras;
    std::vector<NamedLength> partitionDataLengths;

    // Generated accounts, groups and shares (none: no account files).
    AccountCounts accounts;
    // Installed at this old build, with what it held (0: a fresh board).
    int oldInstall = 0;

    SyscallAnswer Syscall(int number) const;
    std::string HwVersion() const;
    bool MdActive() const;
    long long MdArrayKib() const;
    std::vector<MdMember> MdMembers() const;
    // The line sfdisk prints per "disk.number" ("hda.1"): defaults,
    // then --partition, then --sfdisk-raw.
    std::map<std::string, std::string> SfdiskLines() const;
    // Every stand-in of the board, /sbin/sfdisk included.
    std::vector<StandIn> AllStandIns() const;
    // What the profile asks of the flash.
    FlashRequest Flash() const;
};

// Parses one profile option at args[i] (advancing i past its value).
// Returns false with a message on stderr for a bad value; sets *known to
// false when args[i] is not a profile option.
bool ParseProfileOption(const std::vector<std::string> &args, size_t &i, Profile &profile, bool *known);

// Text of the profile file (.boardsim/profile) and back.
std::string FormatProfile(const Profile &profile);
std::optional<Profile> ParseProfile(const std::string &text);

// The board's private simulation directory and its files.
std::string SimDir(const std::string &root);
std::optional<Profile> LoadProfile(const std::string &root);

// Directories of the board root bound over the appliance's paths.
const std::vector<std::string> &BoardDirs();
// True when PATH lies in one of them.
bool IsInsideBoardDir(const std::string &path);

// The script that makes the board's stand-in program answer as PATH.
std::string StandInScriptFor(const std::string &path);

// Makes a board root at ROOT (created if missing; must be empty if present).
bool CreateBoard(const std::string &root, const Profile &profile);

// Usage text of the profile options.
const char *ProfileOptionsHelp();

} // namespace boardsim

#endif
