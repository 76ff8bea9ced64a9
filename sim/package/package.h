// Update packages for simulated boards: the directory an update is started
// from, with its "VERSION" file, the updater itself, the flash images of
// the partition map and the library archive "hda1.tgz". Used by
// `mkpackage` and `boardsim package`.
#ifndef BOARDSIM_PACKAGE_H
#define BOARDSIM_PACKAGE_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace boardsim {

struct PackageSpec {
    // The keys of VERSION, in their order there; texts as written, so that
    // bad values (too long, not numbers) can be packaged too.
    std::string model = "quillmar_powerpc_k310+_1hd";
    std::string major = "2";
    std::string minor = "3";
    std::string phase = "GM";
    std::string build = "901";
    std::string extractSize = "65536"; // KiB; fits every default board
    std::set<std::string> omit;        // keys left out
    std::optional<std::string> rawVersion; // VERSION is exactly this text
    bool versionDir = false;               // VERSION is a directory
    // The updater copied in as "updater": unset, the one of this build;
    // empty, none.
    std::optional<std::string> updater;
    // Images by file name ("zImage", "rd.bin", ..., "hda1.tgz"): a size
    // for made bytes, or a host file copied in. Made images hold
    // recognisable bytes of the image and the build (an image of the FIS
    // directory: the standard board's default directory with this
    // package's data lengths). The default images, unless noImages, come
    // first; chosen ones replace them; omitted ones are left out.
    struct Image {
        uint64_t size = 0;
        std::string source;
    };
    std::map<std::string, Image> images;
    std::set<std::string> omittedImages;
    bool noImages = false;
};

// The images a package holds unless told otherwise, with their sizes: the
// ones a firmware build ships ("RedBoot Config" and "FIS Directory" only on
// request), each larger than the default board's old one and within its
// partition.
const std::map<std::string, uint64_t> &DefaultPackageImages();

// One entry of a package directory.
struct PackageFile {
    std::string name;
    std::string content;   // when source is empty
    std::string source;    // a file copied in
    unsigned mode = 0644;
    bool directory = false;
};

// The updater of this build, or "" when it has not been built.
std::string BuiltUpdater();
// Parses one package option at args[i] (advancing i past its value); false
// with a message on stderr for a bad value; *known false when args[i] is
// not a package option.
bool ParsePackageOption(const std::vector<std::string> &args, size_t &i, PackageSpec &spec, bool *known);
// What the package directory holds; nullopt with a message on stderr when
// the updater is wanted but not built.
std::optional<std::vector<PackageFile>> PackageFiles(const PackageSpec &spec);
// Writes the package into DIR (created; must be empty if it exists).
bool BuildPackage(const std::string &dir, const PackageSpec &spec);
const char *PackageOptionsHelp();

} // namespace boardsim

#endif
