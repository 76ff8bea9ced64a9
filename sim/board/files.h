// Small file-system helpers of boardsim (host side). Each returns false and
// prints a message to stderr on failure.
#ifndef BOARDSIM_FILES_H
#define BOARDSIM_FILES_H

#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

// Creates DIR and its missing parents.
bool MakeDirs(const std::string &path, unsigned mode = 0755);
// Writes the whole file: temporary file beside it, then rename.
bool WriteWholeFile(const std::string &path, const std::string &content, unsigned mode = 0644);
std::optional<std::string> ReadWholeFile(const std::string &path);
bool CopyFile(const std::string &from, const std::string &to, unsigned mode = 0644);
// Removes PATH and everything below it. No symbolic link is followed (a
// link goes as a link) and no mount point is crossed: a mount point in the
// tree, a bind mount from the same file system too, stays as it is, neither
// entered nor removed, with the directories that lead to it; each is named
// on stderr and the removal fails.
bool RemoveTree(const std::string &path);
// Removes everything in the directory PATH (itself not a symbolic link) the
// same way, except that mount points below it are no failure: they and the
// directories that lead to them stay, without a word.
bool EmptyDirectory(const std::string &path);
bool IsDirectory(const std::string &path);
bool Exists(const std::string &path);

// Whether a value can stand in a key="value" line of the board's settings
// files as written: printable ASCII without a double quote.
inline bool IsSettingText(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7e || c == '"') return false;
    return true;
}

} // namespace boardsim

#endif
