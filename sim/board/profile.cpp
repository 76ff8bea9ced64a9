#include "profile.h"

#include "alternate_flash.h"
#include "files.h"
#include "old_install.h"
#include "syslog_record.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <string_view>

#ifndef BOARDSIM_FAKEKERNEL
#error "BOARDSIM_FAKEKERNEL must name the built fake kernel library"
#endif
#ifndef BOARDSIM_FAKEKERNEL_LIB
#error "BOARDSIM_FAKEKERNEL_LIB must name the dynamic loader's $LIB of the fake kernel's machine"
#endif
// A board made by a build for another machine (the big-endian build that
// runs under qemu) also holds a fake kernel for the host's own programs
// (/bin/sh, dd, ...) that run in it.
#ifndef BOARDSIM_HOST_FAKEKERNEL
#define BOARDSIM_HOST_FAKEKERNEL ""
#define BOARDSIM_HOST_FAKEKERNEL_LIB ""
#endif
#ifndef BOARDSIM_STANDIN
#error "BOARDSIM_STANDIN must name the built stand-in program"
#endif
#ifndef BOARDSIM_ICU_CNV_DIR
#define BOARDSIM_ICU_CNV_DIR ""
#endif

namespace boardsim {

namespace {

// Paths inside the board; /etc/ld.so.preload names the fake kernel, and
// every stand-in is a script run by the stand-in program. The dynamic
// loader replaces $LIB by its own library directory ("lib/x86_64-linux-gnu",
// "lib/s390x-linux-gnu"), so each program loads the fake kernel built for
// its machine.
constexpr const char *kFakeKernelDirInBoard = "/.boardsim/";
constexpr const char *kFakeKernelName = "/libvexa_fakekernel.so";
constexpr const char *kStandInInBoard = "/.boardsim/standin";
// The converter tables' directory is named after the byte order of the
// build that made them (icudt72l, icudt72b), as ICU looks for it.
constexpr const char *kIcuDataDirInBoard = "/usr/vexa/share/icu";
constexpr const char *kSfdiskPath = "/sbin/sfdisk";

bool Fail(const std::string &message) {
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    return false;
}

// Keys of settings files and names of interfaces and disks.
bool IsName(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// Raw texts (files written as given): anything but NUL.
bool IsRawText(std::string_view text) { return text.find('\0') == std::string_view::npos; }

template <typename T>
bool ParseNumber(std::string_view text, T &out, T min, T max) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    out = value;
    return true;
}

bool ParseYesNo(std::string_view text, bool &out) {
    if (text == "yes") out = true;
    else if (text == "no") out = false;
    else return false;
    return true;
}

// Splits TEXT at SEP into at most MAX fields; the last takes the rest.
std::vector<std::string_view> Split(std::string_view text, char sep, size_t max) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < max) {
        size_t at = text.find(sep);
        if (at == std::string_view::npos) break;
        fields.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    fields.push_back(text);
    return fields;
}

// An absolute path of plain components: no ".", "..", empty components or
// control characters, and not "/" itself.
bool IsPlainAbsolutePath(std::string_view path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part)
            if (c < 0x20 || c == 0x7f) return false;
        start = end + 1;
    }
    return true;
}

bool ParseTmpfs(std::string_view text, TmpfsMount &out) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    TmpfsMount mount;
    mount.path = std::string(text.substr(0, colon));
    if (!IsPlainAbsolutePath(mount.path) || mount.path.starts_with("/.boardsim") ||
        !ParseNumber<unsigned long long>(text.substr(colon + 1), mount.bytes, 1, 1ULL << 40))
        return false;
    out = std::move(mount);
    return true;
}

bool ParseSyscallAnswer(std::string_view text, SyscallAnswer &out) {
    if (text == "ok") {
        out = SyscallAnswer{true, 0};
        return true;
    }
    if (!text.starts_with("errno ")) return false;
    SyscallAnswer answer;
    if (!ParseNumber(text.substr(6), answer.error, 1, 4095)) return false;
    out = answer;
    return true;
}

std::string FormatSyscallAnswer(const SyscallAnswer &answer) {
    return answer.ok ? "ok" : "errno " + std::to_string(answer.error);
}

bool IsApplianceSyscall(int number) { return number == 401 || number == 405; }

// "KEY=VALUE" of a settings file.
bool ParseSetting(std::string_view text, std::vector<Setting> &out) {
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || !IsName(text.substr(0, eq)) || !IsSettingText(text.substr(eq + 1)))
        return false;
    out.push_back(Setting{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))});
    return true;
}

// "A,B,C" (three 32-bit numbers) or "none".
bool IsMdSync(std::string_view text) {
    if (text == "none") return true;
    auto fields = Split(text, ',', 4);
    unsigned value = 0;
    if (fields.size() != 3) return false;
    for (auto field : fields)
        if (!ParseNumber<unsigned>(field, value, 0, UINT_MAX)) return false;
    return true;
}

// "NAME:STATE[:SLOT]"
bool ParseMdMember(std::string_view text, std::vector<MdMember> &out) {
    auto fields = Split(text, ':', 4);
    if (fields.size() < 2 || fields.size() > 3 || !IsName(fields[0]) || fields[1].empty() ||
        !IsSettingText(fields[1]) || (fields.size() == 3 && (fields[2].empty() || !IsSettingText(fields[2]))))
        return false;
    MdMember member{std::string(fields[0]), std::string(fields[1]), std::nullopt};
    if (fields.size() == 3) member.slot = std::string(fields[2]);
    out.push_back(std::move(member));
    return true;
}

// "DISK:N:START:END:SECTORS:TYPE" (TYPE hexadecimal).
bool ParsePartition(std::string_view text, std::vector<Partition> &out) {
    auto fields = Split(text, ':', 7);
    Partition p;
    if (fields.size() != 6 || !IsName(fields[0]) || !ParseNumber(fields[1], p.number, 1, 64) ||
        !ParseNumber<unsigned long long>(fields[2], p.start, 0, ULLONG_MAX) ||
        !ParseNumber<unsigned long long>(fields[3], p.end, 0, ULLONG_MAX) ||
        !ParseNumber<unsigned long long>(fields[4], p.sectors, 0, ULLONG_MAX) || fields[5].empty() ||
        fields[5].size() > 2)
        return false;
    auto [end, ec] = std::from_chars(fields[5].data(), fields[5].data() + fields[5].size(), p.type, 16);
    if (ec != std::errc() || end != fields[5].data() + fields[5].size()) return false;
    p.disk = fields[0];
    out.push_back(std::move(p));
    return true;
}

// "[DISK:]N:LINE"; the disk is hda when the text starts with a digit.
bool ParseSfdiskRaw(std::string_view text, std::vector<SfdiskRaw> &out) {
    SfdiskRaw raw{"hda", 0, ""};
    if (text.empty()) return false;
    if (text[0] < '0' || text[0] > '9') {
        size_t colon = text.find(':');
        if (colon == std::string_view::npos || !IsName(text.substr(0, colon))) return false;
        raw.disk = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), raw.number, 1, 64)) return false;
    raw.line = text.substr(colon + 1);
    if (raw.line.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) return false;
    out.push_back(std::move(raw));
    return true;
}

// "PATH[=STATUS]": a plain absolute path without blanks (it ends up on a
// script's first line) outside the simulation's own directory.
bool ParseStandIn(std::string_view text, std::vector<StandIn> &out) {
    StandIn standIn;
    size_t eq = text.find('=');
    standIn.path = text.substr(0, eq);
    if (eq != std::string_view::npos && !ParseNumber(text.substr(eq + 1), standIn.status, 0, 255)) return false;
    if (!IsPlainAbsolutePath(standIn.path) || standIn.path.find_first_of(" \t") != std::string::npos ||
        standIn.path.starts_with("/.boardsim/") || standIn.path.starts_with("/proc/") ||
        standIn.path.starts_with("/sys/") || standIn.path.starts_with("/dev/"))
        return false;
    for (auto &existing : out)
        if (existing.path == standIn.path) {
            existing.status = standIn.status;
            return true;
        }
    out.push_back(std::move(standIn));
    return true;
}

// Splits TEXT into N fields at its last N-1 colons: the first field (a
// partition name) may hold anything else.
std::optional<std::vector<std::string_view>> SplitFromRight(std::string_view text, size_t n) {
    std::vector<std::string_view> fields(n);
    for (size_t k = n - 1; k > 0; --k) {
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        fields[k] = text.substr(colon + 1);
        text = text.substr(0, colon);
    }
    fields[0] = text;
    return fields;
}

bool ParseU32(std::string_view text, uint32_t &out) {
    auto value = ParseFlashNumber(text);
    if (!value || *value > UINT32_MAX) return false;
    out = static_cast<uint32_t>(*value);
    return true;
}

bool IsFisNameText(std::string_view name) {
    if (name.empty() || name.size() > kFisNameMax) return false;
    for (char c : name)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// "NAME:ADDR:SIZE"
bool ParseFlashPartition(std::string_view text, std::vector<FlashPartition> &out) {
    auto fields = SplitFromRight(text, 3);
    FlashPartition p;
    if (!fields || !IsFisNameText((*fields)[0]) || !ParseU32((*fields)[1], p.address) ||
        !ParseU32((*fields)[2], p.size))
        return false;
    p.name = (*fields)[0];
    out.push_back(std::move(p));
    return true;
}

// "NAME:ADDR:SIZE:LEN"
bool ParseFisExtra(std::string_view text, std::vector<FisRecord> &out) {
    auto fields = SplitFromRight(text, 4);
    FisRecord r;
    if (!fields || !IsFisNameText((*fields)[0]) || !ParseU32((*fields)[1], r.address) ||
        !ParseU32((*fields)[2], r.size) || !ParseU32((*fields)[3], r.dataLength))
        return false;
    r.name = (*fields)[0];
    out.push_back(std::move(r));
    return true;
}

// "NAME:LEN"; a later length of the same name replaces the earlier one.
bool ParseDataLength(std::string_view text, std::vector<NamedLength> &out) {
    auto fields = SplitFromRight(text, 2);
    NamedLength given;
    if (!fields || !IsFisNameText((*fields)[0]) || !ParseU32((*fields)[1], given.length)) return false;
    given.name = (*fields)[0];
    for (auto &existing : out)
        if (SameFisName(existing.name, given.name)) {
            existing.length = given.length;
            return true;
        }
    out.push_back(std::move(given));
    return true;
}

// Applies one key of a profile (from the command line or the profile file).
bool SetKey(Profile &p, std::string_view key, std::string_view value) {
    if (key == "model") {
        if (!IsSettingText(value)) return false;
        p.model = value;
    } else if (key == "unique") {
        return ParseYesNo(value, p.unique);
    } else if (key == "major") {
        return ParseNumber(value, p.major, 0, 999999);
    } else if (key == "minor") {
        if (!IsSettingText(value)) return false;
        p.minor = value;
    } else if (key == "phase") {
        if (!IsSettingText(value)) return false;
        p.phase = value;
    } else if (key == "build") {
        return ParseNumber(value, p.build, 0, 99999999);
    } else if (key == "version-file-raw") {
        if (!IsRawText(value)) return false;
        p.versionFileRaw = std::string(value);
    } else if (key == "kind") {
        if (value != "standard" && value != "junior" && value != "alternate") return false;
        p.kind = value;
    } else if (key == "hw-version") {
        if (!IsRawText(value)) return false;
        p.hwVersion = std::string(value);
    } else if (key == "raid") {
        return ParseYesNo(value, p.raid);
    } else if (key == "initrd") {
        return ParseYesNo(value, p.initrd);
    } else if (key == "writeable") {
        return ParseYesNo(value, p.writeable);
    } else if (key == "writeable-free-mib") {
        return ParseNumber<long long>(value, p.writeableFreeMib, 0, 1LL << 30);
    } else if (key == "uptime") {
        return ParseNumber<long long>(value, p.uptime, 0, 1LL << 40);
    } else if (key == "serial") {
        if (!IsSettingText(value)) return false;
        p.serial = value;
    } else if (key == "syscall.401" || key == "syscall.405") {
        return ParseSyscallAnswer(value, p.syscalls[key == "syscall.401" ? 401 : 405]);
    } else if (key == "tmpfs") {
        TmpfsMount mount;
        if (!ParseTmpfs(value, mount)) return false;
        p.tmpfs.push_back(std::move(mount));
    } else if (key == "ro-dir") {
        if (!IsPlainAbsolutePath(value) || !IsInsideBoardDir(std::string(value))) return false;
        p.roDirs.emplace_back(value);
    } else if (key == "info") {
        return ParseSetting(value, p.info);
    } else if (key == "conf") {
        return ParseSetting(value, p.conf);
    } else if (key == "network") {
        return ParseYesNo(value, p.network);
    } else if (key == "eth0-mtu") {
        return ParseNumber(value, p.eth0Mtu, 68, 65535);
    } else if (key == "link-speed") {
        if (value == "unsupported") p.linkSpeed = 0;
        else return ParseNumber(value, p.linkSpeed, 1, 1000000);
    } else if (key == "bond") {
        return ParseYesNo(value, p.bond);
    } else if (key == "zip-service") {
        if (value == "none") p.zipService = 0;
        else return ParseNumber(value, p.zipService, 1, 254);
    } else if (key == "raid-level") {
        return ParseNumber(value, p.raidLevel, -10, 100);
    } else if (key == "raid-disks") {
        return ParseNumber(value, p.raidDisks, 0, 1024);
    } else if (key == "md-size") {
        return ParseNumber<unsigned long long>(value, p.mdSize, 0, ULLONG_MAX);
    } else if (key == "md-array-kib") {
        long long kib = 0;
        if (!ParseNumber<long long>(value, kib, INT_MIN, INT_MAX)) return false;
        p.mdArrayKib = kib;
    } else if (key == "md-sync") {
        if (!IsMdSync(value)) return false;
        p.mdSync = value;
    } else if (key == "md-inactive") {
        return ParseYesNo(value, p.mdInactive);
    } else if (key == "md-no-members") {
        return ParseYesNo(value, p.mdNoMembers);
    } else if (key == "md-member") {
        return ParseMdMember(value, p.mdMembers);
    } else if (key == "md-member-nostate") {
        if (!IsName(value)) return false;
        p.mdMembers.push_back(MdMember{std::string(value), std::nullopt, std::nullopt});
    } else if (key == "md-array") {
        return ParseMdArray(value, p.mdArrays);
    } else if (key == "disk") {
        return ParseDiskQueue(value, p.disks);
    } else if (key == "partition") {
        return ParsePartition(value, p.partitions);
    } else if (key == "sfdisk-raw") {
        return ParseSfdiskRaw(value, p.sfdiskRaw);
    } else if (key == "stand-in") {
        return ParseStandIn(value, p.standIns);
    } else if (key == "flash-erase-size") {
        return ParseU32(value, p.flashEraseSize);
    } else if (key == "flash-layout") {
        return ParseFlashPartition(value, p.flashLayout);
    } else if (key == "fis-extra") {
        return ParseFisExtra(value, p.fisExtras);
    } else if (key == "partition-data-len") {
        return ParseDataLength(value, p.partitionDataLengths);
    } else if (key == "accounts") {
        return ParseAccountCounts(std::string(value), p.accounts);
    } else if (key == "old-install") {
        if (!ParseNumber(value, p.oldInstall, kOldInstallFirstBuild, kOldInstallLastBuild)) return false;
        p.build = p.oldInstall;
    } else {
        return false;
    }
    return true;
}

std::string KeyValueLine(const std::string &key, const std::string &value) {
    return key + "=\"" + value + "\"\n";
}

// The sfdisk line of one partition, in the old one-line listing format.
std::string SfdiskLine(const Partition &p) {
    const char *system = "Unknown";
    switch (p.type) {
    case 0x00: system = "Empty"; break;
    case 0x05: system = "Extended"; break;
    case 0x82: system = "Linux swap"; break;
    case 0x83: system = "Linux"; break;
    case 0xfd: system = "Linux raid autodetect"; break;
    }
    std::string device = "/dev/" + p.disk + std::to_string(p.number);
    char line[160];
    std::snprintf(line, sizeof line, "%-10s%9llu%10llu%10llu  %2x  %s", device.c_str(), p.start, p.end, p.sectors,
                  p.type, system);
    return line;
}

// The disk of a board without RAID: a 500 GB disk whose first partition
// is the system partition (265041 KiB), then swap and the data volume.
const Partition kDefaultPartitions[] = {
    {"hda", 1, 63, 530144, 530082, 0x83},
    {"hda", 2, 530145, 1333331, 803187, 0x82},
    {"hda", 3, 1333332, 976768064, 975434733, 0x83},
};

} // namespace

const std::vector<std::string> &BoardDirs() {
    static const std::vector<std::string> dirs = {"/etc",      "/etc.defaults", "/tmp",   "/var",
                                                  "/volume1",  "/writeable",    "/initrd", "/usr/vexa"};
    return dirs;
}

bool IsInsideBoardDir(const std::string &path) {
    for (auto &dir : BoardDirs())
        if (path == dir || (path.starts_with(dir) && path[dir.size()] == '/')) return true;
    return false;
}

SyscallAnswer Profile::Syscall(int number) const {
    auto it = syscalls.find(number);
    if (it != syscalls.end()) return it->second;
    // The alternate flash is what the flash-kind call reports; other boards
    // run kernels without the appliance calls.
    if (number == 401 && kind == "alternate") return SyscallAnswer{true, 0};
    return SyscallAnswer{};
}

std::string Profile::HwVersion() const {
    if (hwVersion) return *hwVersion;
    return kind == "junior" ? "VX-K310-j\n" : "VX-K310\n";
}

FlashRequest Profile::Flash() const {
    return FlashRequest{kind, flashEraseSize, flashLayout, fisExtras, partitionDataLengths};
}

bool Profile::MdActive() const { return raid && !mdInactive; }

long long Profile::MdArrayKib() const {
    return mdArrayKib ? *mdArrayKib : static_cast<long long>(std::min<unsigned long long>(mdSize / 1024, INT_MAX));
}

std::vector<MdMember> Profile::MdMembers() const {
    if (mdNoMembers) return {};
    if (!mdMembers.empty()) return mdMembers;
    for (auto &array : mdArrays) {
        if (array.name != "md0") continue;
        std::vector<MdMember> members;
        for (size_t i = 0; i < array.members.size(); ++i)
            members.push_back(MdMember{array.members[i], "in_sync", std::to_string(i)});
        return members;
    }
    if (!raid) return {};
    return {MdMember{"sda3", "in_sync", "0"}, MdMember{"sdb3", "in_sync", "1"}};
}

std::map<std::string, std::string> Profile::SfdiskLines() const {
    std::map<std::string, std::string> lines;
    auto key = [](const std::string &disk, int number) { return disk + "." + std::to_string(number); };
    for (auto &p : kDefaultPartitions) lines[key(p.disk, p.number)] = SfdiskLine(p);
    for (auto &p : partitions) lines[key(p.disk, p.number)] = SfdiskLine(p);
    for (auto &raw : sfdiskRaw) lines[key(raw.disk, raw.number)] = raw.line;
    return lines;
}

std::vector<StandIn> Profile::AllStandIns() const {
    std::vector<StandIn> all = standIns;
    bool hasSfdisk = false;
    for (auto &s : all) hasSfdisk = hasSfdisk || s.path == kSfdiskPath;
    if (!hasSfdisk) all.insert(all.begin(), StandIn{kSfdiskPath, 0});
    if (oldInstall) {
        for (const StandIn &s : OldInstallStandIns()) {
            bool given = false;
            for (auto &a : all) given = given || a.path == s.path;
            if (!given) all.push_back(s);
        }
    }
    return all;
}

const char *ProfileOptionsHelp() {
    return "profile options:\n"
           "  --model TEXT          model identifier, key \"unique\" (default quillmar_powerpc_k310+_1hd)\n"
           "  --no-unique           no key \"unique\" in the vexainfo.conf files\n"
           "  --major N --minor TEXT --phase TEXT --build N   installed version (2, 3, GM, 900)\n"
           "  --version-file-raw TEXT   exact content of /etc.defaults/VERSION instead\n"
           "  --kind standard|junior|alternate   board kind (standard); a model ending in\n"
           "                        _junior also makes a junior board (hardware version standard)\n"
           "  --hw-version TEXT     exact content of /proc/sys/kernel/vexa_hw_version\n"
           "                        (default VX-K310, VX-K310-j on the junior kind, with a newline)\n"
           "  --raid yes|no         RAID support, key \"supportraid\" (yes)\n"
           "  --initrd yes|no       the board has /initrd (yes)\n"
           "  --writeable yes|no    the board has /writeable (yes)\n"
           "  --writeable-free-mib N   free space statfs reports for /writeable (256)\n"
           "  --uptime SECONDS      uptime that sysinfo reports (120)\n"
           "  --serial TEXT         serial number in /proc/sys/kernel/vexa_serial\n"
           "  --syscall-errno N=ERRNO | --syscall-ok N   answer of system call 401 or 405\n"
           "                        (default: -1 with errno 38; 401 succeeds on the alternate kind)\n"
           "  --info KEY=VALUE      extra key of both vexainfo.conf files (repeatable)\n"
           "  --conf KEY=VALUE      extra key of /etc/vexainfo.conf only (repeatable)\n"
           "  --tmpfs PATH:BYTES    a small tmpfs at PATH inside the board (repeatable)\n"
           "  --ro-dir PATH         a board directory that is read-only inside the board (repeatable)\n"
           "network (the board's own namespace; lo and veth interfaces, all up):\n"
           "  --network yes|no      eth0 and the rest (yes; no: only lo)\n"
           "  --eth0-mtu N          initial MTU of eth0 (1500)\n"
           "  --link-speed N|unsupported   Mbit/s the link settings request reports, full duplex (1000)\n"
           "  --bond                also eth1 and bond0; bond0 is the master of eth0 and eth1\n"
           "  --zip-service N|none  DDP socket of \"zip\" in /etc/services (6; none: not listed)\n"
           "md0 (RAID boards):\n"
           "  --raid-level 0|1|5|6|-1   level of the array information (1)\n"
           "  --raid-disks N        member slots of the array (2)\n"
           "  --md-size BYTES       device size (2147483648)\n"
           "  --md-array-kib N      array size in KiB of the array information (md size / 1024)\n"
           "  --md-sync A,B,C|none  the three words of the sync status request (0,0,0; none: unsupported)\n"
           "  --md-inactive         the array requests fail with ENODEV (as on every board without RAID)\n"
           "  --md-member NAME:STATE[:SLOT]   member dev-NAME with its state and slot files\n"
           "                        (repeatable; default sda3:in_sync:0 and sdb3:in_sync:1)\n"
           "  --md-member-nostate NAME   a member directory without state and slot files (repeatable)\n"
           "  --md-no-members       no member directories at all\n"
           "/sys/block (md arrays and the disks under them; a RAID board's md0 members and a\n"
           "board without RAID's hda are there too):\n"
           "  --md-array mdN:LEVEL:STATE:CHUNK_KIB:MEMBER[,MEMBER...]   an array with its md files\n"
           "                        (array_state STATE, level LEVEL: linear, raid0, raid1, raid4,\n"
           "                        raid5, raid6, raid10; stripe_cache_size 256 on raid4/5/6), queue\n"
           "                        read_ahead_kb 128 and members dev-MEMBER in_sync (repeatable;\n"
           "                        e.g. md2:raid5:clean:64:sda4,sdb4,sdc4)\n"
           "  --disk DISK:READ_AHEAD_KB:NR_REQUESTS   initial queue values of a disk (128:128)\n"
           "outside programs (stand-ins record each call in /.boardsim/commands):\n"
           "  --partition DISK:N:START:END:SECTORS:TYPE   what sfdisk -l -uS -N<N> /dev/DISK prints\n"
           "                        (repeatable; default hda1 63..530144, hda2 swap, hda3 from 1333332)\n"
           "  --sfdisk-raw [DISK:]N:LINE   print exactly LINE instead (empty: no output; disk hda)\n"
           "  --stand-in PATH[=STATUS]   a stand-in at PATH that exits with STATUS (0; repeatable;\n"
           "                        PATH in a board directory or in a directory of /usr)\n"
           "flash (NOR, /dev/mtd0..; numbers decimal or 0x hexadecimal):\n"
           "  --flash-erase-size N  erase block size (0x10000); the standard layout is 256 blocks\n"
           "                        up to the top of the address space (16 MiB at 0xFF000000)\n"
           "  --flash-layout NAME:ADDR:SIZE   a partition (repeatable, in device order from /dev/mtd0;\n"
           "                        replaces the board kind's layout; \"FIS Directory\" holds the directory)\n"
           "  --fis-extra NAME:ADDR:SIZE:LEN   an extra FIS directory entry without a partition (repeatable)\n"
           "  --partition-data-len NAME:LEN   bytes of old image in that partition (and its FIS entry)\n"
           "alternate flash (--kind alternate: 967 units of 16 KiB, no FIS directory): the\n"
           "  eight partitions of the map one after the other from offset 0 (units 16, 128, 320,\n"
           "  467, 4, 24, 4, 4); --flash-layout NAME:OFFSET:SIZE gives all eight instead, each\n"
           "  starting where the one before ends; --partition-data-len as for the NOR flash\n"
           "accounts:\n"
           "  --accounts USERS[:GROUPS[:SHARES]]   generated accounts user0.., groups group0.. and\n"
           "                        shares share0.. in /etc/passwd, /etc/group, smb.conf and the rest\n"
           "old installations:\n"
           "  --old-install BUILD   installed at BUILD (1..899; sets --build) with the settings, accounts,\n"
           "                        service files and folders such a build held, and recording stand-ins\n"
           "                        of the database tools, their start script and the media indexer\n";
}

bool ParseProfileOption(const std::vector<std::string> &args, size_t &i, Profile &profile, bool *known) {
    // Options with a value, and the profile key each sets.
    static const std::map<std::string_view, std::string_view> kValued = {
        {"--model", "model"},
        {"--major", "major"},
        {"--minor", "minor"},
        {"--phase", "phase"},
        {"--build", "build"},
        {"--version-file-raw", "version-file-raw"},
        {"--kind", "kind"},
        {"--hw-version", "hw-version"},
        {"--raid", "raid"},
        {"--initrd", "initrd"},
        {"--writeable", "writeable"},
        {"--writeable-free-mib", "writeable-free-mib"},
        {"--uptime", "uptime"},
        {"--serial", "serial"},
        {"--tmpfs", "tmpfs"},
        {"--ro-dir", "ro-dir"},
        {"--info", "info"},
        {"--conf", "conf"},
        {"--network", "network"},
        {"--eth0-mtu", "eth0-mtu"},
        {"--link-speed", "link-speed"},
        {"--zip-service", "zip-service"},
        {"--raid-level", "raid-level"},
        {"--raid-disks", "raid-disks"},
        {"--md-size", "md-size"},
        {"--md-array-kib", "md-array-kib"},
        {"--md-sync", "md-sync"},
        {"--md-member", "md-member"},
        {"--md-member-nostate", "md-member-nostate"},
        {"--md-array", "md-array"},
        {"--disk", "disk"},
        {"--partition", "partition"},
        {"--sfdisk-raw", "sfdisk-raw"},
        {"--stand-in", "stand-in"},
        {"--flash-erase-size", "flash-erase-size"},
        {"--flash-layout", "flash-layout"},
        {"--fis-extra", "fis-extra"},
        {"--partition-data-len", "partition-data-len"},
        {"--accounts", "accounts"},
        {"--old-install", "old-install"},
    };
    // Options without a value: the key and the value they set.
    static const std::map<std::string_view, std::pair<std::string_view, std::string_view>> kFlags = {
        {"--no-unique", {"unique", "no"}},
        {"--bond", {"bond", "yes"}},
        {"--md-inactive", {"md-inactive", "yes"}},
        {"--md-no-members", {"md-no-members", "yes"}},
    };
    const std::string &option = args[i];
    if (auto flag = kFlags.find(option); flag != kFlags.end()) {
        *known = true;
        return SetKey(profile, flag->second.first, flag->second.second);
    }
    bool isSyscall = option == "--syscall-errno" || option == "--syscall-ok";
    auto valued = kValued.find(option);
    *known = isSyscall || valued != kValued.end();
    if (!*known) return true;
    if (i + 1 >= args.size()) return Fail(option + " needs a value");
    const std::string &value = args[++i];
    bool ok = false;
    if (option == "--syscall-ok") {
        int number = 0;
        ok = ParseNumber(std::string_view(value), number, 0, 9999) && IsApplianceSyscall(number);
        if (ok) profile.syscalls[number] = SyscallAnswer{true, 0};
    } else if (option == "--syscall-errno") {
        size_t eq = value.find('=');
        int number = 0;
        SyscallAnswer answer;
        ok = eq != std::string::npos && ParseNumber(std::string_view(value).substr(0, eq), number, 0, 9999) &&
             IsApplianceSyscall(number) &&
             ParseNumber(std::string_view(value).substr(eq + 1), answer.error, 1, 4095);
        if (ok) profile.syscalls[number] = answer;
    } else {
        ok = SetKey(profile, valued->second, value);
    }
    if (!ok) return Fail("bad value for " + option + ": \"" + value + "\"");
    return true;
}

std::string FormatProfile(const Profile &p) {
    std::string out;
    auto line = [&](const std::string &key, const std::string &value) {
        out += key + "=";
        AppendEscaped(out, value);
        out += "\n";
    };
    auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
    line("model", p.model);
    line("unique", yesNo(p.unique));
    line("major", std::to_string(p.major));
    line("minor", p.minor);
    line("phase", p.phase);
    line("build", std::to_string(p.build));
    if (p.versionFileRaw) line("version-file-raw", *p.versionFileRaw);
    line("kind", p.kind);
    if (p.hwVersion) line("hw-version", *p.hwVersion);
    line("raid", yesNo(p.raid));
    line("initrd", yesNo(p.initrd));
    line("writeable", yesNo(p.writeable));
    line("writeable-free-mib", std::to_string(p.writeableFreeMib));
    line("uptime", std::to_string(p.uptime));
    line("serial", p.serial);
    for (auto &[number, answer] : p.syscalls) line("syscall." + std::to_string(number), FormatSyscallAnswer(answer));
    for (auto &mount : p.tmpfs) line("tmpfs", mount.path + ":" + std::to_string(mount.bytes));
    for (auto &dir : p.roDirs) line("ro-dir", dir);
    for (auto &s : p.info) line("info", s.key + "=" + s.value);
    for (auto &s : p.conf) line("conf", s.key + "=" + s.value);
    line("network", yesNo(p.network));
    line("eth0-mtu", std::to_string(p.eth0Mtu));
    line("link-speed", p.linkSpeed == 0 ? "unsupported" : std::to_string(p.linkSpeed));
    line("bond", yesNo(p.bond));
    line("zip-service", p.zipService == 0 ? "none" : std::to_string(p.zipService));
    line("raid-level", std::to_string(p.raidLevel));
    line("raid-disks", std::to_string(p.raidDisks));
    line("md-size", std::to_string(p.mdSize));
    if (p.mdArrayKib) line("md-array-kib", std::to_string(*p.mdArrayKib));
    line("md-sync", p.mdSync);
    line("md-inactive", yesNo(p.mdInactive));
    line("md-no-members", yesNo(p.mdNoMembers));
    for (auto &m : p.mdMembers) {
        if (!m.state) line("md-member-nostate", m.name);
        else line("md-member", m.name + ":" + *m.state + (m.slot ? ":" + *m.slot : ""));
    }
    for (auto &a : p.mdArrays) line("md-array", FormatMdArray(a));
    for (auto &d : p.disks) line("disk", FormatDiskQueue(d));
    for (auto &part : p.partitions)
        line("partition", part.disk + ":" + std::to_string(part.number) + ":" + std::to_string(part.start) + ":" +
                              std::to_string(part.end) + ":" + std::to_string(part.sectors) + ":" +
                              [&] {
                                  char hex[8];
                                  std::snprintf(hex, sizeof hex, "%x", part.type);
                                  return std::string(hex);
                              }());
    for (auto &raw : p.sfdiskRaw) line("sfdisk-raw", raw.disk + ":" + std::to_string(raw.number) + ":" + raw.line);
    for (auto &s : p.standIns) line("stand-in", s.path + "=" + std::to_string(s.status));
    line("flash-erase-size", Hex(p.flashEraseSize));
    for (auto &part : p.flashLayout) line("flash-layout", part.name + ":" + Hex(part.address) + ":" + Hex(part.size));
    for (auto &r : p.fisExtras)
        line("fis-extra", r.name + ":" + Hex(r.address) + ":" + Hex(r.size) + ":" + Hex(r.dataLength));
    for (auto &d : p.partitionDataLengths) line("partition-data-len", d.name + ":" + Hex(d.length));
    if (p.accounts.users || p.accounts.groups || p.accounts.shares) line("accounts", FormatAccountCounts(p.accounts));
    if (p.oldInstall) line("old-install", std::to_string(p.oldInstall));
    return out;
}

std::optional<Profile> ParseProfile(const std::string &text) {
    Profile profile;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        std::optional<std::string> value;
        if (eq != std::string_view::npos) value = Unescape(line.substr(eq + 1));
        if (!value || !SetKey(profile, line.substr(0, eq), *value)) {
            Fail("bad profile line \"" + std::string(line) + "\"");
            return std::nullopt;
        }
    }
    return profile;
}

std::string SimDir(const std::string &root) { return root + "/.boardsim"; }

std::optional<Profile> LoadProfile(const std::string &root) {
    auto text = ReadWholeFile(SimDir(root) + "/profile");
    if (!text) {
        Fail("no board at " + root + " (missing .boardsim/profile)");
        return std::nullopt;
    }
    return ParseProfile(*text);
}

namespace {

bool IsEmptyDirectory(const std::string &path) {
    DIR *dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (struct dirent *entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Copies the appliance's converter tables, when they have been built.
bool CopyConverterTables(const std::string &root) {
    std::string from = BOARDSIM_ICU_CNV_DIR;
    if (from.empty() || !IsDirectory(from)) return true;
    DIR *dir = ::opendir(from.c_str());
    if (!dir) return Fail("cannot read " + from);
    std::string to = root + kIcuDataDirInBoard + from.substr(from.find_last_of('/'));
    bool ok = MakeDirs(to);
    while (ok) {
        struct dirent *entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name.size() > 4 && name.ends_with(".cnv")) ok = CopyFile(from + "/" + entry->d_name, to + "/" + entry->d_name);
    }
    ::closedir(dir);
    return ok;
}

// Initial state of the fake kernel and the stand-ins; tests change it at
// run time (keys: sim/kernel/fakekernel.h, sim/programs/standin.cpp).
std::string InitialKernelState(const Profile &p, const FlashLayout &flash) {
    std::string out;
    auto line = [&out](const std::string &key, const std::string &value) { out += key + "=" + value + "\n"; };
    line("uptime", std::to_string(p.uptime));
    line("syscall.401", FormatSyscallAnswer(p.Syscall(401)));
    line("syscall.401.word", p.kind == "alternate" ? "1" : "0");
    line("syscall.405", FormatSyscallAnswer(p.Syscall(405)));
    line("link.speed", p.linkSpeed == 0 ? "unsupported" : std::to_string(p.linkSpeed));
    line("link.duplex", "full");
    if (p.network && p.bond) {
        line("ifflags.bond0", "master");
        line("ifflags.eth0", "slave");
        line("ifflags.eth1", "slave");
    }
    line("md0.active", p.MdActive() ? "yes" : "no");
    line("md0.level", std::to_string(p.raidLevel));
    line("md0.raid_disks", std::to_string(p.raidDisks));
    line("md0.size", std::to_string(p.mdSize));
    line("md0.array_kib", std::to_string(p.MdArrayKib()));
    line("md0.sync", p.mdSync);
    if (p.writeable) line("statfs./writeable", std::to_string(p.writeableFreeMib));
    for (auto &[key, text] : p.SfdiskLines()) line("sfdisk." + key, text);
    for (auto &s : p.AllStandIns()) line("standin.exit." + s.path, std::to_string(s.status));
    if (p.kind == "alternate") return out + AlternateFlashState(flash);
    // The flash driver's partition table; RedBoot leaves every partition
    // locked.
    line("flash.erase_size", Hex(flash.eraseSize));
    line("flash.span", Hex(flash.spanStart) + " " + Hex(flash.spanSize));
    if (flash.fisDevice >= 0) line("flash.fis", "mtd" + std::to_string(flash.fisDevice));
    for (size_t i = 0; i < flash.partitions.size(); ++i) {
        const std::string device = "mtd" + std::to_string(i);
        line(device + ".name", flash.partitions[i].name);
        line(device + ".range", Hex(flash.partitions[i].address) + " " + Hex(flash.partitions[i].size));
        line(device + ".locked", "yes");
    }
    return out;
}

// The settings of a vexainfo.conf file: later keys replace earlier ones.
std::string SettingsFile(std::vector<Setting> settings) {
    std::vector<Setting> merged;
    for (auto &s : settings) {
        bool replaced = false;
        for (auto &m : merged)
            if (m.key == s.key) {
                m.value = s.value;
                replaced = true;
            }
        if (!replaced) merged.push_back(s);
    }
    std::string out;
    for (auto &s : merged) out += KeyValueLine(s.key, s.value);
    return out;
}

// The script that makes the stand-in program answer as PATH.
std::string StandInScript(const std::string &path) { return "#!" + std::string(kStandInInBoard) + " " + path + "\n"; }

// Where a stand-in outside the board directories goes on the host: its
// directory, symbolic links resolved, must be a directory of /usr.
bool HostStandInDirOk(const std::string &path) {
    std::string dir = path.substr(0, path.rfind('/'));
    char real[PATH_MAX];
    if (!::realpath(dir.c_str(), real)) return false;
    std::string_view resolved = real;
    return resolved.starts_with("/usr/") && !resolved.starts_with("/usr/vexa") && IsDirectory(real);
}

} // namespace

bool CreateBoard(const std::string &root, const Profile &p) {
    if (root.empty() || root[0] != '/') return Fail("the board directory must be an absolute path");
    if (Exists(root) && !IsEmptyDirectory(root)) return Fail(root + " exists and is not an empty directory");
    for (auto &s : p.AllStandIns())
        if (!IsInsideBoardDir(s.path) && !HostStandInDirOk(s.path))
            return Fail("a stand-in must be in a board directory or a directory of /usr: " + s.path);
    std::string flashError;
    auto flash = BuildFlashLayout(p.Flash(), &flashError);
    if (!flash) return Fail("bad flash layout: " + flashError);

    std::vector<std::string> dirs = {"/etc",    "/etc.defaults",    "/tmp",       "/var",       "/var/log",
                                     "/var/services", "/usr/vexa", "/volume1", "/dev", "/proc/sys/kernel",
                                     "/sys/block", "/.boardsim", "/.boardsim/overlay"};
    if (p.initrd) dirs.push_back("/initrd");
    // The old models' writeable area holds their settings and logs.
    if (p.writeable) dirs.insert(dirs.end(), {"/writeable", "/writeable/configs", "/writeable/logs"});
    for (auto &dir : p.roDirs) dirs.push_back(dir);
    if (!MakeDirs(root)) return false;
    for (auto &dir : dirs)
        if (!MakeDirs(root + dir)) return false;
    if (::chmod((root + "/tmp").c_str(), 01777) != 0) return Fail("cannot set the mode of " + root + "/tmp");

    std::vector<Setting> info;
    if (p.unique) info.push_back({"unique", p.model});
    info.push_back({"supportraid", p.raid ? "yes" : "no"});
    info.insert(info.end(), p.info.begin(), p.info.end());
    std::vector<Setting> conf = info;
    conf.insert(conf.end(), p.conf.begin(), p.conf.end());
    std::string version = KeyValueLine("majorversion", std::to_string(p.major)) + KeyValueLine("minorversion", p.minor) +
                          KeyValueLine("buildphase", p.phase) + KeyValueLine("buildnumber", std::to_string(p.build));
    struct File {
        std::string path, content;
        unsigned mode;
    };
    std::vector<File> files = {
        {"/etc.defaults/VERSION", p.versionFileRaw ? *p.versionFileRaw : version, 0644},
        {"/etc.defaults/vexainfo.conf", SettingsFile(info), 0644},
        {"/etc/vexainfo.conf", SettingsFile(conf), 0644}, // a factory-fresh board starts from the defaults
        {"/etc/ld.so.preload", std::string(kFakeKernelDirInBoard) + "$LIB" + kFakeKernelName + "\n", 0644},
        {"/proc/sys/kernel/vexa_hw_version", p.HwVersion(), 0444},
        {"/proc/sys/kernel/vexa_serial", p.serial + "\n", 0444},
        {"/dev/md0", "", 0660},
        {"/dev/hda", "", 0660},
        {"/.boardsim/profile", FormatProfile(p), 0644},
        {"/.boardsim/state", InitialKernelState(p, *flash), 0644},
        // What ClearKernelState() returns a key to.
        {"/.boardsim/state.initial", InitialKernelState(p, *flash), 0644},
        // Taken by every process that changes the state file.
        {"/.boardsim/state.lock", "", 0644},
        {"/.boardsim/syslog", "", 0644},
        {"/.boardsim/commands", "", 0644},
    };
    if (p.writeable) {
        files.push_back({"/writeable/configs/vexainfo.conf", SettingsFile(conf), 0644});
        files.push_back({"/writeable/logs/messages", "", 0644});
    }
    // One device per flash partition, holding its old image.
    for (size_t i = 0; i < flash->partitions.size(); ++i)
        files.push_back({"/dev/mtd" + std::to_string(i), PartitionBytes(*flash, i, std::to_string(p.build)), 0660});
    // md0's member files, as the md driver shows them in sysfs.
    auto members = p.MdMembers();
    if (p.raid || !members.empty()) {
        if (!MakeDirs(root + "/sys/block/md0/md")) return false;
        for (auto &m : members) {
            std::string dir = "/sys/block/md0/md/dev-" + m.name;
            if (!MakeDirs(root + dir)) return false;
            if (m.state) files.push_back({dir + "/state", *m.state + "\n", 0644});
            if (m.slot) files.push_back({dir + "/slot", *m.slot + "\n", 0644});
        }
    }
    for (auto &file : SysBlockFiles(p)) {
        if (!MakeDirs(root + file.path.substr(0, file.path.rfind('/')))) return false;
        files.push_back({file.path, file.content, 0644});
    }
    // Stand-ins in the board's own directories are files of the board;
    // the others are laid over the host's directories at each run.
    for (auto &s : p.AllStandIns()) {
        if (!IsInsideBoardDir(s.path)) continue;
        if (!MakeDirs(root + s.path.substr(0, s.path.rfind('/')))) return false;
        files.push_back({s.path, StandInScript(s.path), 0755});
    }
    if (p.accounts.users || p.accounts.groups || p.accounts.shares) {
        if (!MakeDirs(root + "/usr/vexa/etc/private")) return false;
        for (auto &[path, content] : GeneratedAccountFiles(p.accounts)) {
            const bool secret = path == "/etc/shadow" || path.find("/private/") != std::string::npos;
            files.push_back({path, content, secret ? 0600u : 0644u});
        }
    }
    // The services database: the AppleTalk zone information socket.
    if (p.zipService != 0)
        files.push_back({"/etc/services", "zip\t\t" + std::to_string(p.zipService) + "/ddp\n", 0644});
    for (auto &file : files)
        if (!WriteWholeFile(root + file.path, file.content, file.mode)) return false;
    const std::string kernels = root + kFakeKernelDirInBoard;
    if (!MakeDirs(kernels + BOARDSIM_FAKEKERNEL_LIB) ||
        !CopyFile(BOARDSIM_FAKEKERNEL, kernels + BOARDSIM_FAKEKERNEL_LIB + kFakeKernelName, 0755))
        return false;
    if (*BOARDSIM_HOST_FAKEKERNEL &&
        (!MakeDirs(kernels + BOARDSIM_HOST_FAKEKERNEL_LIB) ||
         !CopyFile(BOARDSIM_HOST_FAKEKERNEL, kernels + BOARDSIM_HOST_FAKEKERNEL_LIB + kFakeKernelName, 0755)))
        return false;
    if (!CopyFile(BOARDSIM_STANDIN, root + kStandInInBoard, 0755)) return false;
    if (p.oldInstall && !WriteOldInstallation(root, p.oldInstall)) return false;
    return CopyConverterTables(root);
}

std::string StandInScriptFor(const std::string &path) { return StandInScript(path); }

} // namespace boardsim
