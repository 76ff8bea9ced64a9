// A board profile: what `boardsim create` builds and `boardsim run` mounts.
#ifndef BOARDSIM_PROFILE_H
#define BOARDSIM_PROFILE_H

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

struct Profile {
    std::string model = "quillmar_powerpc_k310+_1hd";
    int major = 2;
    std::string minor = "3";
    std::string phase = "GM";
    int build = 900;
    std::string kind = "standard"; // standard, junior, alternate
    bool raid = true;
    bool initrd = true;
    long long uptime = 120;
    std::string serial = "B5K1N00123";
    // Appliance system calls answered by the fake kernel: 401 (flash kind),
    // 405 (flash driver buffer). Unset entries take the board kind's default.
    std::map<int, SyscallAnswer> syscalls;
    std::vector<TmpfsMount> tmpfs;
    std::vector<std::string> roDirs;

    SyscallAnswer Syscall(int number) const;
    std::string HwVersion() const;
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

// Makes a board root at ROOT (created if missing; must be empty if present).
bool CreateBoard(const std::string &root, const Profile &profile);

// Usage text of the profile options.
const char *ProfileOptionsHelp();

} // namespace boardsim

#endif
