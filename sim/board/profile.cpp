#include "profile.h"

#include "files.h"

#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <string_view>

#ifndef BOARDSIM_FAKEKERNEL
#error "BOARDSIM_FAKEKERNEL must name the built fake kernel library"
#endif
#ifndef BOARDSIM_ICU_CNV_DIR
#define BOARDSIM_ICU_CNV_DIR ""
#endif

namespace boardsim {

namespace {

// Path of the fake kernel inside the board; /etc/ld.so.preload names it.
constexpr const char *kFakeKernelInBoard = "/.boardsim/libvexa_fakekernel.so";
constexpr const char *kIcuDirInBoard = "/usr/vexa/share/icu/icudt72l";

bool Fail(const std::string &message) {
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    return false;
}

// Values that go into key="value" lines: printable, no quote.
bool IsSettingText(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7e || c == '"') return false;
    return true;
}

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

// Directories of the board root that `boardsim run` binds into the board.
constexpr std::string_view kBoardDirs[] = {"/etc", "/etc.defaults", "/tmp", "/var", "/volume1",
                                           "/writeable", "/initrd", "/usr/vexa"};

bool IsInsideBoardDir(std::string_view path) {
    for (auto dir : kBoardDirs)
        if (path == dir || (path.starts_with(dir) && path[dir.size()] == '/')) return true;
    return false;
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

// Applies one key of a profile (from the command line or the profile file).
bool SetKey(Profile &p, std::string_view key, std::string_view value) {
    if (key == "model") {
        if (!IsSettingText(value)) return false;
        p.model = value;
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
    } else if (key == "kind") {
        if (value != "standard" && value != "junior" && value != "alternate") return false;
        p.kind = value;
    } else if (key == "raid") {
        return ParseYesNo(value, p.raid);
    } else if (key == "initrd") {
        return ParseYesNo(value, p.initrd);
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
        if (!IsPlainAbsolutePath(value) || !IsInsideBoardDir(value)) return false;
        p.roDirs.emplace_back(value);
    } else {
        return false;
    }
    return true;
}

std::string KeyValueLine(const char *key, const std::string &value) {
    return std::string(key) + "=\"" + value + "\"\n";
}

} // namespace

SyscallAnswer Profile::Syscall(int number) const {
    auto it = syscalls.find(number);
    if (it != syscalls.end()) return it->second;
    // The alternate flash is what the flash-kind call reports; other boards
    // run kernels without the appliance calls.
    if (number == 401 && kind == "alternate") return SyscallAnswer{true, 0};
    return SyscallAnswer{};
}

std::string Profile::HwVersion() const { return kind == "junior" ? "VX-K310-j\n" : "VX-K310\n"; }

const char *ProfileOptionsHelp() {
    return "profile options:\n"
           "  --model TEXT          model identifier (default quillmar_powerpc_k310+_1hd)\n"
           "  --major N --minor TEXT --phase TEXT --build N   installed version (2, 3, GM, 900)\n"
           "  --kind standard|junior|alternate   board kind (standard)\n"
           "  --raid yes|no         RAID support (yes)\n"
           "  --initrd yes|no       the board has /initrd (yes)\n"
           "  --uptime SECONDS      uptime that sysinfo reports (120)\n"
           "  --serial TEXT         serial number in /proc/sys/kernel/vexa_serial\n"
           "  --syscall-errno N=ERRNO | --syscall-ok N   answer of system call 401 or 405\n"
           "                        (default: -1 with errno 38; 401 succeeds on the alternate kind)\n"
           "  --tmpfs PATH:BYTES    a small tmpfs at PATH inside the board (repeatable)\n"
           "  --ro-dir PATH         a board directory that is read-only inside the board (repeatable)\n";
}

bool ParseProfileOption(const std::vector<std::string> &args, size_t &i, Profile &profile, bool *known) {
    static const std::map<std::string_view, std::string_view> kPlain = {
        {"--model", "model"},   {"--major", "major"},   {"--minor", "minor"},   {"--phase", "phase"},
        {"--build", "build"},   {"--kind", "kind"},     {"--raid", "raid"},     {"--initrd", "initrd"},
        {"--uptime", "uptime"}, {"--serial", "serial"}, {"--tmpfs", "tmpfs"},   {"--ro-dir", "ro-dir"},
    };
    const std::string &option = args[i];
    bool isSyscall = option == "--syscall-errno" || option == "--syscall-ok";
    auto plain = kPlain.find(option);
    *known = isSyscall || plain != kPlain.end();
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
        ok = SetKey(profile, plain->second, value);
    }
    if (!ok) return Fail("bad value for " + option + ": \"" + value + "\"");
    return true;
}

std::string FormatProfile(const Profile &p) {
    std::string out;
    auto line = [&](const std::string &key, const std::string &value) { out += key + "=" + value + "\n"; };
    line("model", p.model);
    line("major", std::to_string(p.major));
    line("minor", p.minor);
    line("phase", p.phase);
    line("build", std::to_string(p.build));
    line("kind", p.kind);
    line("raid", p.raid ? "yes" : "no");
    line("initrd", p.initrd ? "yes" : "no");
    line("uptime", std::to_string(p.uptime));
    line("serial", p.serial);
    for (auto &[number, answer] : p.syscalls) line("syscall." + std::to_string(number), FormatSyscallAnswer(answer));
    for (auto &mount : p.tmpfs) line("tmpfs", mount.path + ":" + std::to_string(mount.bytes));
    for (auto &dir : p.roDirs) line("ro-dir", dir);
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
        if (eq == std::string_view::npos || !SetKey(profile, line.substr(0, eq), line.substr(eq + 1))) {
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
    std::string to = root + kIcuDirInBoard;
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

// Initial state of the fake kernel; tests change it at run time.
std::string InitialKernelState(const Profile &p) {
    std::string out = "uptime=" + std::to_string(p.uptime) + "\n";
    out += "syscall.401=" + FormatSyscallAnswer(p.Syscall(401)) + "\n";
    out += std::string("syscall.401.word=") + (p.kind == "alternate" ? "1" : "0") + "\n";
    out += "syscall.405=" + FormatSyscallAnswer(p.Syscall(405)) + "\n";
    return out;
}

} // namespace

bool CreateBoard(const std::string &root, const Profile &p) {
    if (root.empty() || root[0] != '/') return Fail("the board directory must be an absolute path");
    if (Exists(root) && !IsEmptyDirectory(root)) return Fail(root + " exists and is not an empty directory");

    std::vector<std::string> dirs = {"/etc", "/etc.defaults", "/tmp", "/var", "/var/log", "/var/services",
                                     "/usr/vexa", "/volume1", "/writeable", "/dev", "/proc/sys/kernel",
                                     "/sys/block", "/.boardsim"};
    if (p.initrd) dirs.push_back("/initrd");
    for (auto &dir : p.roDirs) dirs.push_back(dir);
    if (!MakeDirs(root)) return false;
    for (auto &dir : dirs)
        if (!MakeDirs(root + dir)) return false;
    if (::chmod((root + "/tmp").c_str(), 01777) != 0) return Fail("cannot set the mode of " + root + "/tmp");

    std::string info = KeyValueLine("unique", p.model) + KeyValueLine("supportraid", p.raid ? "yes" : "no");
    std::string version = KeyValueLine("majorversion", std::to_string(p.major)) + KeyValueLine("minorversion", p.minor) +
                          KeyValueLine("buildphase", p.phase) + KeyValueLine("buildnumber", std::to_string(p.build));
    struct File {
        std::string path, content;
        unsigned mode;
    };
    std::vector<File> files = {
        {"/etc.defaults/VERSION", version, 0644},
        {"/etc.defaults/vexainfo.conf", info, 0644},
        {"/etc/vexainfo.conf", info, 0644}, // a factory-fresh board starts from the defaults
        {"/etc/ld.so.preload", std::string(kFakeKernelInBoard) + "\n", 0644},
        {"/proc/sys/kernel/vexa_hw_version", p.HwVersion(), 0444},
        {"/proc/sys/kernel/vexa_serial", p.serial + "\n", 0444},
        {"/dev/md0", "", 0660},
        {"/dev/hda", "", 0660},
        {"/.boardsim/profile", FormatProfile(p), 0644},
        {"/.boardsim/state", InitialKernelState(p), 0644},
        // What ClearKernelState() returns a key to.
        {"/.boardsim/state.initial", InitialKernelState(p), 0644},
        {"/.boardsim/syslog", "", 0644},
    };
    for (int i = 0; i < 8; ++i) files.push_back({"/dev/mtd" + std::to_string(i), "", 0660});
    for (auto &file : files)
        if (!WriteWholeFile(root + file.path, file.content, file.mode)) return false;
    if (!CopyFile(BOARDSIM_FAKEKERNEL, root + kFakeKernelInBoard, 0755)) return false;
    return CopyConverterTables(root);
}

} // namespace boardsim
