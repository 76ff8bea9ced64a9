// Block device names and the device paths that name them.
#define VEXASDK_MODULE "block_name"
#include "vexasdk_internal.h"

#include <charconv>
#include <cstring>

namespace vexasdk {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without leading zeros, at most MAXDIGITS digits.
bool IsPlainNumber(std::string_view text, size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

constexpr std::string_view kDev = "/dev/";

} // namespace

bool IsBlockName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '-')) return false;
    return true;
}

bool IsMdName(std::string_view name) { return name.starts_with("md") && IsPlainNumber(name.substr(2), 4); }

std::optional<std::string> MdNameOfPath(const char *path) {
    if (!path) return std::nullopt;
    std::string_view text = path;
    if (!text.starts_with(kDev) || !IsMdName(text.substr(kDev.size()))) return std::nullopt;
    return std::string(text.substr(kDev.size()));
}

std::optional<std::string> PartitionNameOfPath(const char *path) {
    if (!path) return std::nullopt;
    std::string_view text = path;
    if (!text.starts_with(kDev)) return std::nullopt;
    std::string_view name = text.substr(kDev.size());
    int number = 0;
    if (!IsBlockName(name) || IsMdName(name) || DiskOfPartition(name, &number).empty() || number <= 0)
        return std::nullopt;
    // The partition number is plain: "hda03" is no partition name.
    size_t digits = name.size();
    while (digits > 0 && IsDigit(name[digits - 1])) --digits;
    if (!IsPlainNumber(name.substr(digits), 3)) return std::nullopt;
    return std::string(name);
}

std::string DiskOfPartition(std::string_view name, int *number) {
    *number = 0;
    if (!IsBlockName(name)) return "";
    size_t end = name.size();
    while (end > 0 && IsDigit(name[end - 1])) --end;
    if (end == 0) return "";
    if (end == name.size()) return std::string(name); // no number: a whole disk
    // Disks whose names end in a digit number their partitions after a
    // "p" ("nvme0n1p2", "mmcblk0p1"); without it such a name is the disk.
    size_t diskEnd = end;
    if (name[end - 1] == 'p' && end >= 2 && IsDigit(name[end - 2])) diskEnd = end - 1;
    else if (name.starts_with("nvme") || name.starts_with("mmcblk")) return std::string(name);
    if (diskEnd == 0) return "";
    std::from_chars(name.data() + end, name.data() + name.size(), *number);
    return std::string(name.substr(0, diskEnd));
}

} // namespace vexasdk
