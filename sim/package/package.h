// Update packages for simulated boards: the directory an update is started
// from, with its "VERSION" file and the updater itself (later: the flash
// images). Used by `mkpackage` and `boardsim package`.
#ifndef BOARDSIM_PACKAGE_H
#define BOARDSIM_PACKAGE_H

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
};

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
