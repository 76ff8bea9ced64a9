// Which board the updater runs on: the junior board or the standard one.
#include "updater.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace {

constexpr const char *kHwVersionPath = "/proc/sys/kernel/vexa_hw_version";

// The kernel's hardware version names a junior board with a "-j" ending.
bool HwVersionIsJunior() {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(kHwVersionPath, "re"), &std::fclose);
    if (!file) return false;
    char line[100];
    if (!std::fgets(line, sizeof line, file.get())) return false;
    std::string_view version(line);
    // Only the line's own newline is dropped: a version without one keeps
    // its last character.
    if (!version.empty() && version.back() == '\n') version.remove_suffix(1);
    return version.size() > 1 && version.ends_with("-j");
}

} // namespace

extern "C" int VEXAIsJuniorBoard(void) {
    char unique[100];
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO_DEFS, "unique", unique, sizeof unique, 0) <= 0) return 0;
    std::string_view model(unique);
    if (model.size() < 6) return 0;
    if (model.starts_with("sdkdebug") || model.ends_with("_junior")) return 1;
    return HwVersionIsJunior() ? 1 : 0;
}
