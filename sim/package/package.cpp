#include "package.h"

#include "files.h"

#include <cstdio>
#include <dirent.h>
#include <map>
#include <string_view>
#include <sys/stat.h>

#ifndef BOARDSIM_UPDATER
#define BOARDSIM_UPDATER ""
#endif

namespace boardsim {

namespace {

constexpr const char *kVersionKeys[] = {"unique", "majorversion", "minorversion", "buildphase", "buildnumber",
                                        "extractsize"};

bool Fail(const std::string &message) {
    std::fprintf(stderr, "package: %s\n", message.c_str());
    return false;
}

// Values of key="value" lines: printable, no quote.
bool IsSettingText(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7e || c == '"') return false;
    return true;
}

bool IsVersionKey(std::string_view key) {
    for (auto known : kVersionKeys)
        if (key == known) return true;
    return false;
}

bool IsEmptyDirectory(const std::string &path) {
    DIR *dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (struct dirent *entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(dir);
    return empty;
}

std::string VersionFile(const PackageSpec &spec) {
    if (spec.rawVersion) return *spec.rawVersion;
    const std::string *values[] = {&spec.model, &spec.major, &spec.minor, &spec.phase, &spec.build, &spec.extractSize};
    std::string out;
    for (size_t i = 0; i < std::size(kVersionKeys); ++i)
        if (!spec.omit.count(kVersionKeys[i])) out += std::string(kVersionKeys[i]) + "=\"" + *values[i] + "\"\n";
    return out;
}

} // namespace

std::string BuiltUpdater() {
    std::string path = BOARDSIM_UPDATER;
    return !path.empty() && Exists(path) ? path : "";
}

const char *PackageOptionsHelp() {
    return "package options (VERSION keys, texts as given):\n"
           "  --model TEXT          \"unique\" (quillmar_powerpc_k310+_1hd)\n"
           "  --major TEXT --minor TEXT --phase TEXT --build TEXT   (2, 3, GM, 901)\n"
           "  --extract-size TEXT   \"extractsize\" in KiB (65536)\n"
           "  --omit KEY            leave KEY out of VERSION (repeatable)\n"
           "  --raw-version TEXT    VERSION is exactly TEXT\n"
           "  --version-dir         VERSION is a directory\n"
           "  --updater PATH        the updater copied in as \"updater\" (default: the built one)\n"
           "  --no-updater          no updater in the package\n";
}

bool ParsePackageOption(const std::vector<std::string> &args, size_t &i, PackageSpec &spec, bool *known) {
    static const std::map<std::string_view, std::string PackageSpec::*> kTexts = {
        {"--model", &PackageSpec::model},   {"--major", &PackageSpec::major},
        {"--minor", &PackageSpec::minor},   {"--phase", &PackageSpec::phase},
        {"--build", &PackageSpec::build},   {"--extract-size", &PackageSpec::extractSize},
    };
    const std::string &option = args[i];
    *known = true;
    if (option == "--version-dir") {
        spec.versionDir = true;
        return true;
    }
    if (option == "--no-updater") {
        spec.updater = "";
        return true;
    }
    auto text = kTexts.find(option);
    if (text == kTexts.end() && option != "--omit" && option != "--raw-version" && option != "--updater") {
        *known = false;
        return true;
    }
    if (i + 1 >= args.size()) return Fail(option + " needs a value");
    const std::string &value = args[++i];
    bool ok = true;
    if (text != kTexts.end()) {
        ok = IsSettingText(value);
        if (ok) spec.*(text->second) = value;
    } else if (option == "--omit") {
        ok = IsVersionKey(value);
        if (ok) spec.omit.insert(value);
    } else if (option == "--raw-version") {
        ok = value.find('\0') == std::string::npos;
        if (ok) spec.rawVersion = value;
    } else {
        ok = !value.empty() && Exists(value);
        if (ok) spec.updater = value;
    }
    if (!ok) return Fail("bad value for " + option + ": \"" + value + "\"");
    return true;
}

std::optional<std::vector<PackageFile>> PackageFiles(const PackageSpec &spec) {
    std::vector<PackageFile> files;
    if (spec.versionDir) files.push_back({"VERSION", "", "", 0755, true});
    else files.push_back({"VERSION", VersionFile(spec), "", 0644, false});
    std::string updater = spec.updater ? *spec.updater : BuiltUpdater();
    if (!spec.updater && updater.empty()) {
        Fail("the updater is not built: build the target updater, or give --updater PATH or --no-updater");
        return std::nullopt;
    }
    if (!updater.empty()) files.push_back({"updater", "", updater, 0755, false});
    return files;
}

bool BuildPackage(const std::string &dir, const PackageSpec &spec) {
    if (dir.empty()) return Fail("no package directory");
    if (Exists(dir) && !IsEmptyDirectory(dir)) return Fail(dir + " exists and is not an empty directory");
    auto files = PackageFiles(spec);
    if (!files || !MakeDirs(dir)) return false;
    for (auto &file : *files) {
        std::string path = dir + "/" + file.name;
        bool ok = file.directory      ? MakeDirs(path, file.mode)
                  : file.source.empty() ? WriteWholeFile(path, file.content, file.mode)
                                        : CopyFile(file.source, path, file.mode);
        if (!ok) return false;
    }
    return true;
}

} // namespace boardsim
