/*
 * Parses and formats the profile's md-array and disk-queue option strings, and builds the list of
 * /sys/block files a board shows from a profile. Each parser checks every field before it touches
 * its output vector, and an entry with an existing name replaces the earlier one, so the last
 * option wins. DiskOfPartition splits a device name into its disk and partition number, and both
 * the parsers and SysBlockFiles rely on it. SysBlockFiles first emits each array's md attributes
 * while it gathers the member disks into an ordered map. It then adds disks from the other profile
 * lists and emits each disk's queue files and partition directories in name order.
 */
#include "sysfs_tree.h"

#include "profile.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace boardsim {

namespace {

// Names of arrays, disks and partitions: they become directory names.
bool IsBlockName(std::string_view text) {
    // Accepts 1 to 32 lowercase letters, digits, '_' or '-', so a name can never hold '/' and add
    // a path level.
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    return true;
}

// Accepts "md" followed by one to four digits with no leading zero, except "md0" itself: "md0" and
// "md127" pass, while "md01" and "md" fail.
bool IsMdName(std::string_view text) {
    if (text.size() < 3 || text.size() > 6 || !text.starts_with("md")) return false;
    for (char c : text.substr(2))
        if (c < '0' || c > '9') return false;
    return text.size() == 3 || text[2] != '0';
}

// The whole text must be a decimal number no greater than MAX; on failure OUT keeps its old value.
bool ParseUnsigned(std::string_view text, unsigned &out, unsigned max) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
    out = value;
    return true;
}

// Always returns at least one field: "" gives {""}, and "a:b:" gives {"a","b",""}, so a trailing
// separator adds an empty field that the callers' checks then reject.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> fields;
    for (;;) {
        size_t at = text.find(sep);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return fields;
}

bool IsKnownLevel(std::string_view level) {
    static const std::set<std::string_view> kLevels = {"linear", "raid0", "raid1", "raid4",
                                                       "raid5",  "raid6", "raid10"};
    return kLevels.count(level) > 0;
}

bool HasStripeCache(std::string_view level) { return level == "raid4" || level == "raid5" || level == "raid6"; }

bool IsStateText(std::string_view state) {
    if (state.empty() || state.size() > 32) return false;
    for (char c : state)
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    return true;
}

// The partitions of the disk of a board without RAID (its partition table's
// default entries).
constexpr int kSystemDiskPartitions[] = {1, 2, 3};
constexpr const char *kSystemDisk = "hda";

} // namespace

// OUT is touched only after every field has passed, so a rejected option leaves OUT as it was. For
// example, "md2:raid5:clean:512:sda4,sdb4" gives a raid5 array with two members. The chunk is at
// most 1048576 KiB, and each member must be a non-md name that DiskOfPartition maps to a disk.
bool ParseMdArray(std::string_view text, std::vector<MdArray> &out) {
    auto fields = Split(text, ':');
    MdArray array;
    if (fields.size() != 5 || !IsMdName(fields[0]) || !IsKnownLevel(fields[1]) || !IsStateText(fields[2]) ||
        !ParseUnsigned(fields[3], array.chunkKib, 1u << 20))
        return false;
    for (auto member : Split(fields[4], ',')) {
        if (!IsBlockName(member) || IsMdName(member)) return false;
        int number = 0;
        if (DiskOfPartition(std::string(member), &number).empty()) return false;
        array.members.emplace_back(member);
    }
    array.name = fields[0];
    array.level = fields[1];
    array.state = fields[2];
    // A later array of the same name replaces the earlier one.
    auto same = std::find_if(out.begin(), out.end(), [&](const MdArray &a) { return a.name == array.name; });
    if (same != out.end()) *same = std::move(array);
    else out.push_back(std::move(array));
    return true;
}

std::string FormatMdArray(const MdArray &a) {
    std::string members;
    for (auto &m : a.members) members += (members.empty() ? "" : ",") + m;
    return a.name + ":" + a.level + ":" + a.state + ":" + std::to_string(a.chunkKib) + ":" + members;
}

// Accepts only a whole-disk name, one that DiskOfPartition returns unchanged ("sda" but not
// "sda4"). Read-ahead may be at most 16777216 KiB and nr_requests at most 1048576.
bool ParseDiskQueue(std::string_view text, std::vector<DiskQueue> &out) {
    auto fields = Split(text, ':');
    DiskQueue disk;
    int number = 0;
    if (fields.size() != 3 || !IsBlockName(fields[0]) || IsMdName(fields[0]) ||
        DiskOfPartition(std::string(fields[0]), &number) != fields[0] ||
        !ParseUnsigned(fields[1], disk.readAheadKib, 1u << 24) || !ParseUnsigned(fields[2], disk.nrRequests, 1u << 20))
        return false;
    disk.name = fields[0];
    auto same = std::find_if(out.begin(), out.end(), [&](const DiskQueue &d) { return d.name == disk.name; });
    if (same != out.end()) *same = std::move(disk);
    else out.push_back(std::move(disk));
    return true;
}

std::string FormatDiskQueue(const DiskQueue &d) {
    return d.name + ":" + std::to_string(d.readAheadKib) + ":" + std::to_string(d.nrRequests);
}

// Trailing digits form the partition number, and an all-digit name has no disk and gives "".
// Traces: "sda4" gives "sda" and 4; "sdp1" gives "sdp" and 1, because its 'p' follows no digit;
// "nvme0n1" has no 'p' before its digits, so it is a whole disk with 0.
std::string DiskOfPartition(const std::string &name, int *number) {
    *number = 0;
    size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
    if (end == 0) return "";
    if (end == name.size()) return name; // no number: a whole disk
    // Disks whose names end in a digit number their partitions after a
    // "p" ("nvme0n1p2", "mmcblk0p1"); without it such a name is the disk.
    if (name[end - 1] == 'p' && end >= 2 && name[end - 2] >= '0' && name[end - 2] <= '9') {
        std::from_chars(name.data() + end, name.data() + name.size(), *number);
        return name.substr(0, end - 1);
    }
    if (name.starts_with("nvme") || name.starts_with("mmcblk")) return name;
    std::from_chars(name.data() + end, name.data() + name.size(), *number);
    return name.substr(0, end);
}

std::vector<SysBlockFile> SysBlockFiles(const Profile &p) {
    std::vector<SysBlockFile> files;
    auto add = [&files](const std::string &path, const std::string &content) {
        files.push_back({"/sys/block/" + path, content + "\n"});
    };
    // Disks by name, with the partition numbers the tree shows.
    std::map<std::string, std::set<int>> disks;
    // Only numbers above 0 are kept, so a whole-disk member creates its disk's entry with no
    // partitions, and a name without a disk is dropped.
    auto addMember = [&disks](const std::string &member) {
        int number = 0;
        std::string disk = DiskOfPartition(member, &number);
        if (disk.empty()) return;
        auto &parts = disks[disk];
        if (number > 0) parts.insert(number);
    };

    for (auto &a : p.mdArrays) {
        const std::string md = a.name + "/md/";
        add(md + "array_state", a.state);
        add(md + "level", a.level);
        add(md + "raid_disks", std::to_string(a.members.size()));
        // Shown in bytes and computed in 64 bits: a chunk of 512 KiB shows "524288".
        add(md + "chunk_size", std::to_string(static_cast<unsigned long long>(a.chunkKib) * 1024));
        if (HasStripeCache(a.level)) add(md + "stripe_cache_size", "256");
        add(a.name + "/queue/read_ahead_kb", std::to_string(DiskQueue::kDefaultReadAheadKib));
        // md0's member directories come from its own options.
        for (size_t i = 0; i < a.members.size(); ++i) {
            if (a.name != "md0") {
                add(md + "dev-" + a.members[i] + "/state", "in_sync");
                add(md + "dev-" + a.members[i] + "/slot", std::to_string(i));
            }
            addMember(a.members[i]);
        }
    }
    // Disks of the names MdMembers returns join the map as well, so they get queue files and
    // partition directories even when no array lists them.
    for (auto &m : p.MdMembers()) addMember(m.name);
    if (!p.raid) {
        auto &parts = disks[kSystemDisk];
        parts.insert(std::begin(kSystemDiskPartitions), std::end(kSystemDiskPartitions));
    }
    // operator[] gives a disk with queue options an empty entry, or leaves an existing entry as it
    // is, so such a disk gets a directory even without partitions.
    for (auto &d : p.disks) disks[d.name];
    // Partitions are added only to disks already in the map, since find creates nothing, so a
    // partition of an otherwise unknown disk makes no files.
    for (auto &part : p.partitions)
        if (auto it = disks.find(part.disk); it != disks.end()) it->second.insert(part.number);

    // The ordered map walks the disks by name, and each set walks its numbers in ascending order,
    // so a given profile always yields the same file order.
    for (auto &[disk, parts] : disks) {
        // A disk without a queue option shows the defaults of 128 and 128; when several entries
        // match, the last matching entry wins.
        DiskQueue queue{disk};
        for (auto &d : p.disks)
            if (d.name == disk) queue = d;
        add(disk + "/queue/read_ahead_kb", std::to_string(queue.readAheadKib));
        add(disk + "/queue/nr_requests", std::to_string(queue.nrRequests));
        // "nvme0n1" numbers its partitions "nvme0n1p1".
        const bool digitEnd = disk.back() >= '0' && disk.back() <= '9';
        for (int number : parts) {
            // Trace: disk "nvme0n1" with partition 2 gives "nvme0n1/nvme0n1p2/partition", and disk
            // "sda" with partition 4 gives "sda/sda4/partition".
            std::string part = disk + (digitEnd ? "p" : "") + std::to_string(number);
            add(disk + "/" + part + "/partition", std::to_string(number));
        }
    }
    return files;
}

} // namespace boardsim
