/*
 * Turns a PackageSpec into the files of an update package and writes them into a directory.
 * ParsePackageOption fills the spec one command-line option at a time. PackageFiles then derives
 * the VERSION file, the updater entry and one entry per chosen image, whose bytes come from
 * ImageBytes or, for the FIS directory, from DirectoryImage. ChosenImages picks the images from
 * the defaults, then the --image and --image-file choices, then the omissions. BuildPackage checks
 * the target and gets the whole file list before it creates any directory, then writes or copies
 * each entry in turn.
 */
#include "package.h"

#include "files.h"
#include "flash_layout.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <string_view>
#include <sys/stat.h>

#ifndef BOARDSIM_UPDATER
// Empty unless the build names the updater binary; then BuiltUpdater returns "" and PackageFiles
// insists on --updater PATH or --no-updater.
#define BOARDSIM_UPDATER ""
#endif

namespace boardsim {

namespace {

// Order matters: VersionFile pairs these keys by position with model, major, minor, phase, build
// and extractSize, and writes them in this order.
constexpr const char *kVersionKeys[] = {"unique", "majorversion", "minorversion", "buildphase", "buildnumber",
                                        "extractsize"};

bool Fail(const std::string &message) {
    std::fprintf(stderr, "package: %s\n", message.c_str());
    return false;
}

bool IsVersionKey(std::string_view key) {
    for (auto known : kVersionKeys)
        if (key == known) return true;
    return false;
}

// False when the directory cannot be opened, so an existing regular file counts as not empty and
// BuildPackage refuses it.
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
    // A raw text is the whole file, so --omit and the key options are then ignored; otherwise each
    // kept key gives a line KEY="VALUE" with its text unescaped, e.g. majorversion="2".
    if (spec.rawVersion) return *spec.rawVersion;
    const std::string *values[] = {&spec.model, &spec.major, &spec.minor, &spec.phase, &spec.build, &spec.extractSize};
    std::string out;
    for (size_t i = 0; i < std::size(kVersionKeys); ++i)
        if (!spec.omit.count(kVersionKeys[i])) out += std::string(kVersionKeys[i]) + "=\"" + *values[i] + "\"\n";
    return out;
}

constexpr const char *kArchive = "hda1.tgz";

// hda1.tgz counts as an image besides every name the partition map gives as an image.
bool IsImageName(std::string_view name) { return name == kArchive || PartitionMapRowByImage(name) != nullptr; }

// "NAME:VALUE", NAME possibly with blanks.
bool SplitImageOption(std::string_view text, std::string &name, std::string &value) {
    // The split is at the last colon, so NAME may hold blanks but VALUE no colon: "zImage:0x2000"
    // gives zImage and 0x2000, while "zImage:/tmp/a:b" makes the name "zImage:/tmp/a", which is
    // unknown, so the option fails.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || !IsImageName(text.substr(0, colon))) return false;
    name = text.substr(0, colon);
    value = text.substr(colon + 1);
    return true;
}

// The images of the package: name and size or source.
std::map<std::string, PackageSpec::Image> ChosenImages(const PackageSpec &spec) {
    std::map<std::string, PackageSpec::Image> images;
    // Later steps win: a chosen image replaces a default of the same name, and an omission removes
    // either; ParsePackageOption drops an omission when the name is chosen afterwards, so on the
    // command line the last option for a name decides.
    if (!spec.noImages)
        for (const auto &[name, size] : DefaultPackageImages()) images[name] = PackageSpec::Image{size, ""};
    for (const auto &[name, image] : spec.images) images[name] = image;
    for (const auto &name : spec.omittedImages) images.erase(name);
    return images;
}

// A FIS directory image: the standard board's default directory with the
// data lengths of this package's images.
std::string DirectoryImage(const std::map<std::string, PackageSpec::Image> &images, size_t size) {
    std::string error;
    auto layout = BuildFlashLayout(FlashRequest{}, &error);
    if (!layout) return std::string(size, '\xFF');
    for (auto &entry : layout->directory) {
        const PartitionMapRow *row = PartitionMapRowByName(entry.name);
        auto image = row ? images.find(row->image) : images.end();
        // Entries with no row, no image in this package, or a copied image keep their default data
        // length, since a copied image's size is not known here (its size field is 0).
        if (image == images.end() || !image->second.source.empty()) continue;
        // Clamped to the partition: a 0x200000-byte image in a 0x100000-byte entry records
        // 0x100000.
        entry.dataLength = static_cast<uint32_t>(std::min<uint64_t>(image->second.size, entry.size));
    }
    // The serialized directory is cut to the image size and a shorter one padded with 0xFF, so the
    // result always has exactly size bytes.
    std::string bytes = FisDirectoryBytes(layout->directory).substr(0, size);
    bytes.resize(size, '\xFF');
    return bytes;
}

} // namespace

const std::map<std::string, uint64_t> &DefaultPackageImages() {
    static const std::map<std::string, uint64_t> images = {
        {"RedBoot.msys", 0x3B2C0}, {"zImage", 0x1D0F3C}, {"rd.bin", 0x4C1A08}, {"AllLib.tgz", 0x71E3B0},
        {"vendor", 0xC800},        {"vexacfg", 0x5C000}, {kArchive, 0x40000},
    };
    return images;
}

std::string BuiltUpdater() {
    std::string path = BOARDSIM_UPDATER;
    // A configured path that does not exist on disk also gives "", as though the updater were not
    // built.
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
           "  --no-updater          no updater in the package\n"
           "images (NAME: RedBoot.msys, zImage, rd.bin, AllLib.tgz, vendor, vexacfg, \"RedBoot Config\",\n"
           "  \"FIS Directory\" or hda1.tgz; sizes decimal or 0x hexadecimal):\n"
           "  by default RedBoot.msys, zImage, rd.bin, AllLib.tgz, vendor, vexacfg and hda1.tgz, each a\n"
           "  little larger than the default board's and within its partition; made images start\n"
           "  with \"<partition> build <build>\\n\" and go on with bytes seeded from that line\n"
           "  --image NAME:SIZE     image NAME of SIZE made bytes (a FIS Directory image holds the\n"
           "                        standard board's directory with this package's data lengths)\n"
           "  --image-file NAME:PATH   image NAME is a copy of the host file PATH\n"
           "  --omit-image NAME     leave image NAME out (repeatable)\n"
           "  --no-images           none of the default images\n";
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
        // Set but empty means no updater; unset means the built one (see PackageFiles).
        spec.updater = "";
        return true;
    }
    if (option == "--no-images") {
        spec.noImages = true;
        return true;
    }
    if (option == "--image" || option == "--image-file" || option == "--omit-image") {
        if (i + 1 >= args.size()) return Fail(option + " needs a value");
        const std::string &value = args[++i];
        std::string name, rest;
        bool ok = false;
        if (option == "--omit-image") {
            ok = IsImageName(value);
            if (ok) spec.omittedImages.insert(value);
        } else if (SplitImageOption(value, name, rest)) {
            auto size = ParseFlashNumber(rest);
            // --image takes a ParseFlashNumber size up to 1<<32 inclusive; --image-file takes any
            // existing host path, and the parsed size is then ignored.
            ok = option == "--image" ? size && *size <= (1ULL << 32) : !rest.empty() && Exists(rest);
            if (ok) {
                spec.images[name] = option == "--image" ? PackageSpec::Image{*size, ""} : PackageSpec::Image{0, rest};
                spec.omittedImages.erase(name);
            }
        }
        if (!ok) return Fail("bad value for " + option + ": \"" + value + "\"");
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
    // VERSION always comes first; with --version-dir it is an empty directory of mode 0755 instead
    // of a file.
    if (spec.versionDir) files.push_back({"VERSION", "", "", 0755, true});
    else files.push_back({"VERSION", VersionFile(spec), "", 0644, false});
    std::string updater = spec.updater ? *spec.updater : BuiltUpdater();
    // Only an unset updater falls back to the built one, so --no-updater never reaches this error.
    if (!spec.updater && updater.empty()) {
        Fail("the updater is not built: build the target updater, or give --updater PATH or --no-updater");
        return std::nullopt;
    }
    if (!updater.empty()) files.push_back({"updater", "", updater, 0755, false});
    const auto images = ChosenImages(spec);
    for (const auto &[name, image] : images) {
        if (!image.source.empty()) {
            files.push_back({name, "", image.source, 0644, false});
            continue;
        }
        const PartitionMapRow *row = PartitionMapRowByImage(name);
        const size_t size = static_cast<size_t>(image.size);
        // A FIS directory image describes all chosen images; any other made image is seeded with
        // its partition name, or its file name when it has no row, and the --build text.
        std::string content = row && SameFisName(row->name, "FIS Directory") ? DirectoryImage(images, size)
                                                                             : ImageBytes(row ? row->name : name, spec.build, size);
        files.push_back({name, std::move(content), "", 0644, false});
    }
    return files;
}

bool BuildPackage(const std::string &dir, const PackageSpec &spec) {
    if (dir.empty()) return Fail("no package directory");
    // Refused before anything is created; a missing directory is made by MakeDirs below.
    if (Exists(dir) && !IsEmptyDirectory(dir)) return Fail(dir + " exists and is not an empty directory");
    auto files = PackageFiles(spec);
    // PackageFiles runs before the directory is made, so a missing updater leaves nothing behind;
    // a failing entry below stops the loop and leaves what was written so far.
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
