// The banner of the maker's command-line tools.
#define VEXASDK_MODULE "banner_show"
#include "vexasdk_internal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kVersionFile = "/etc.defaults/VERSION";

std::string VersionKey(const char *key) {
    char value[64] = "";
    // A result of 0 or less counts as missing, so an absent key gives an empty text.
    if (VLIBFileGetKeyValue(kVersionFile, key, value, sizeof value, 0) <= 0) return "";
    return value;
}

bool IsHelpRequest(const char *arg) {
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-?") == 0;
}

} // namespace

extern "C" int VEXAShowBanner(int argc, char *argv[]) {
    const char *name = "vexa";
    // The tool name is argv[0] without its directories: "/usr/bin/vexatool" gives "vexatool",
    // while a trailing slash keeps the whole argv[0].
    if (argc > 0 && argv && argv[0] && *argv[0]) {
        const char *slash = std::strrchr(argv[0], '/');
        name = slash && slash[1] ? slash + 1 : argv[0];
    }
    const std::string major = VersionKey("majorversion"), minor = VersionKey("minorversion"),
                      build = VersionKey("buildnumber"), phase = VersionKey("buildphase");
    // Major and build are required; a missing minor prints as 0 and a phase is added in
    // parentheses, so major 7, build 123 and phase beta give "firmware 7.0 build 123 (beta)".
    if (major.empty() || build.empty())
        std::printf("%s, firmware version unknown\n", name);
    else
        std::printf("%s, firmware %s.%s build %s%s%s%s\n", name, major.c_str(), minor.empty() ? "0" : minor.c_str(),
                    build.c_str(), phase.empty() ? "" : " (", phase.c_str(), phase.empty() ? "" : ")");
    // Help options pass silently and every other argument gets a warning; the usage line and a
    // result of 0 follow either way.
    for (int i = 1; argv && i < argc; ++i)
        if (argv[i] && !IsHelpRequest(argv[i])) std::printf("%s: unexpected argument \"%s\"\n", name, argv[i]);
    std::printf("Usage: %s\n", name);
    std::fflush(stdout);
    return 0;
}
