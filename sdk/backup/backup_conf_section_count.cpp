// Section headers of the set files: counting them, and the set each one
// opens.
#define VEXA_MODULE "backup_conf_section_count"
#include "backup_internal.h"

#include <cerrno>
#include <new>

namespace vexa::backup {

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// This check is looser than ParseSetHeader: "[a]b]" counts as a header here but is refused there.
// A blank before '[' means no header.
bool IsSectionHeader(std::string_view line) {
    if (line.empty() || line.front() != '[') return false;
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    return line.size() > 0 && line.back() == ']';
}

// On success the name is the text between '[' and the first ']', and only blanks may follow.
// "[daily]  " gives "daily", while "[a]b]" gives ERR_BAD_FORMAT. An error code rather than -1 is
// returned, and *name changes only on success.
int ParseSetHeader(std::string_view line, std::string *name) {
    if (line.empty() || line.front() != '[') return ERR_BAD_FORMAT;
    line.remove_prefix(1);
    const size_t end = line.find(']');
    if (end == std::string_view::npos) return ERR_BAD_FORMAT;
    const std::string_view text = line.substr(0, end);
    if (text.size() > BACKUP_SET_NAME_MAX) return ERR_BUFFER_TOO_SMALL;
    // The conf area's section operations find the section by exactly this
    // header; a line they would not take as "[" name "]" is no set.
    if (text.find('\0') != std::string_view::npos || !TrimSpace(line.substr(end + 1)).empty()) {
        return ERR_BAD_FORMAT;
    }
    name->assign(text);
    return 0;
}

// Since the name is non-empty, within BACKUP_SET_NAME_MAX and free of ']' and newline, "[" name
// "]" parses back to the same name.
bool IsSetName(const char *name) {
    if (!name || !*name) return false;
    const std::string_view text(name);
    return text.size() <= BACKUP_SET_NAME_MAX && text.find_first_of("]\n") == std::string_view::npos;
}

// Names are appended without clearing *names; headers that fail to parse are skipped. A missing
// file gives 0 and no names.
int ReadSetNames(const char *path, std::vector<std::string> *names) {
    const vexa::UniqueFile file(std::fopen(path, "re"));
    if (!file) return errno == ENOENT ? 0 : ERR_OPEN_FAILED;
    LineFile lines(file.get());
    std::string_view line;
    std::string name;
    while (lines.Next(&line)) {
        if (!line.empty() && line.front() == '[' && ParseSetHeader(line, &name) == 0) names->push_back(name);
    }
    return lines.Failed() ? ERR_READ_FAILED : 0;
}

} // namespace vexa::backup

// A missing file counts as 0 sets. Because IsSectionHeader is looser than ParseSetHeader, the
// count can exceed the sets VEXABackupConfGetAll builds, but never falls short of them.
extern "C" int VEXABackupConfSectionCount(const char *path) try {
    if (!path) return BKP_FAIL(ERR_BAD_PARAMETERS);
    const vexa::UniqueFile file(std::fopen(path, "re"));
    if (!file) {
        if (errno == ENOENT) return 0;
        return BKP_FAIL(ERR_OPEN_FAILED);
    }
    vexa::backup::LineFile lines(file.get());
    std::string_view line;
    int count = 0;
    while (lines.Next(&line)) {
        if (vexa::backup::IsSectionHeader(line)) ++count;
    }
    if (lines.Failed()) return BKP_FAIL(ERR_READ_FAILED);
    return count;
} catch (const std::bad_alloc &) {
    return BKP_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return BKP_FAIL(ERR_FAILED);
}
