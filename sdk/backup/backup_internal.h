// Shared by the backup modules: the set files and the rsync server's
// account files. Not installed.
//
// Rules of this area:
//  - A set file is a settings file with sections (the conf area's format):
//    one section per set, named after the set, each key written as a tab,
//    the key, "=" and the value in double quotes, in the bucket order of
//    the map that carries the section. Sets are changed only through the
//    conf area's section operations, so a failed write leaves the file as
//    it was.
//  - The reader and the writers agree on what a set is: a line beginning
//    with "[" ends a set's body; it opens a set only when it is exactly
//    "[" name "]" and white space, with a name of at most
//    BACKUP_SET_NAME_MAX bytes (anything else is a header that does not
//    parse, and the lines up to the next one are no set). Two sets never
//    share a name: the reader refuses such a file, the writers refuse a
//    name that another set has.
//  - Numbers are stored whole ("%d"); a record's texts are owned copies in
//    one heap block with the record.
//  - The rsync server's files: "auth users" lists the accounts, one
//    "name:credential" line per account in the secrets file, which is never
//    wider than mode 0640 (user 0, group 25), not even for a moment.
//    Changing an account stops the daemon first and starts it only after
//    every change succeeded. Credentials never reach a log.
//  - Log lines go through VLIBSyslog with the system's texts.
#ifndef VEXA_BACKUP_INTERNAL_H
#define VEXA_BACKUP_INTERNAL_H

#include "vexa_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <syslog.h>
#include <utility>
#include <vector>

// Records a failure of the calling module at the current line; yields -1.
#define BKP_FAIL(code) (VEXA_ERR(code), -1)
// A log line that begins with the module and line ("%s:%d ...").
#define BKP_LOG(format, ...) VLIBSyslog(LOG_ERR, "%s:%d " format, VEXA_MODULE, __LINE__, ##__VA_ARGS__)

namespace vexa::backup {

// Size of the maps that carry a set's keys.
inline constexpr int kSetMapSize = 1024;
// The line format of a set's keys.
inline constexpr const char *kSetKeyFormat = "\t%s=\"%s\"\n";

// ---- Lines ---------------------------------------------------------------

// Reads whole lines of any length from a stream, line feed removed.
class LineFile {
public:
    explicit LineFile(std::FILE *file) : file_(file) {}
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;
    ~LineFile() { std::free(buffer_); }
    // The next line; false at the end or on a read failure (Failed()).
    bool Next(std::string_view *line) {
        const ssize_t n = getline(&buffer_, &capacity_, file_);
        if (n < 0) return false;
        *line = std::string_view(buffer_, static_cast<size_t>(n));
        if (!line->empty() && line->back() == '\n') line->remove_suffix(1);
        return true;
    }
    bool Failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE *file_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
};

// White space of the settings files: tab, line feed, carriage return, space.
inline bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
std::string_view TrimSpace(std::string_view text);

// A line whose first byte is "#" or ";".
inline bool IsCommentLine(std::string_view line) {
    return !line.empty() && (line.front() == '#' || line.front() == ';');
}

// ---- Set files (backup_conf_section_count) ---------------------------------

// A section header line: it begins with "[" and its last byte other than
// white space is "]".
bool IsSectionHeader(std::string_view line);

// The set a line beginning with "[" opens: the text after "[" up to the
// first "]" (the share section parser's rule), which must be followed by
// nothing but white space and hold no NUL byte. Returns 0 and the name, or
// ERR_BUFFER_TOO_SMALL (longer than BACKUP_SET_NAME_MAX) or ERR_BAD_FORMAT.
int ParseSetHeader(std::string_view line, std::string *name);

// Whether a record's name can head a section that reads back as that name.
bool IsSetName(const char *name);

// The names of the sets of a file, in order, as the reader sees them
// (headers that do not parse are left out). A missing file has none.
// Returns 0, or ERR_OPEN_FAILED / ERR_READ_FAILED; may throw
// std::bad_alloc.
int ReadSetNames(const char *path, std::vector<std::string> *names);

// ---- Records (backup_conf_record) -------------------------------------------

// A key's value in the map, or "" when absent.
const char *MapText(const SzHash *psh, const char *key);
// A key's value read as a decimal number (text that is not a number counts
// as 0, numbers beyond 32 bits as the nearest 32-bit one), or def when the
// key is absent.
int32_t MapNumber(const SzHash *psh, const char *key, int32_t def);

// A record and its texts in one zeroed heap block: each field given is set
// to its text's copy behind the record. Null when out of memory.
template <typename Record>
Record *AllocRecord(std::initializer_list<std::pair<char *Record::*, std::string_view>> texts) {
    size_t size = sizeof(Record);
    for (const auto &text : texts) size += text.second.size() + 1;
    auto *record = static_cast<Record *>(std::calloc(1, size));
    if (!record) return nullptr;
    char *next = reinterpret_cast<char *>(record + 1);
    for (const auto &[field, text] : texts) {
        if (!text.empty()) std::memcpy(next, text.data(), text.size());
        next[text.size()] = '\0';
        record->*field = next;
        next += text.size() + 1;
    }
    return record;
}

// The stored texts of a local set's destination types, by LOCALBKP_DEST_*.
inline constexpr const char *kDestTypeNames[] = {"internal", "usb", "esata", "usbbkp", "esatabkp"};
inline constexpr int kDestTypeCount = static_cast<int>(sizeof kDestTypeNames / sizeof kDestTypeNames[0]);

// ---- Writing a set (backup_conf_write_set) ----------------------------------

struct SetKey {
    const char *key;
    std::string value;
};

// Writes one set into the file at path: with an old name whose section
// exists, that section is replaced by a section named name holding the
// keys given and every other key it had; otherwise a new section is
// appended (the file is created first when missing). A name that another
// set of the file has is refused (ERR_BAD_PARAMETERS). Logs and records
// its failures under the module given; returns 0 or -1.
int WriteSet(const char *module, const char *path, const char *oldName, const char *name,
             const std::vector<SetKey> &keys);

// ---- The rsync server's accounts (netbkp_secret_find) ------------------------

// The name an account has in the rsync server's files: "root" for "admin".
const char *RsyncAccountName(const char *name);

// Looks for the first credential line of name (a line beginning with name
// and ":", comment lines aside) in the secrets file. Returns 1 and the text
// after the ":" (when credential is not null), 0 when there is none, or -1
// with the error code in *code (ERR_OPEN_FAILED when the file cannot be
// opened, ERR_READ_FAILED). May throw std::bad_alloc.
int FindSecret(const char *name, std::string *credential, int *code);

} // namespace vexa::backup

#endif
