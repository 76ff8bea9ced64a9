// What the user and group sets do alike: rebuilding, the refresh check,
// the domain names, the line loops of a build and the name check, over a description of
// one family of sets. Not installed; included by the modules of the two
// families, which stay the callers of the public functions.
//
// Rules for the code here:
//  - The functions are templates or inline functions with internal
//    linkage: they log and record errors under the module that includes
//    this header (VEXA_MODULE), so that a log line still names the public
//    function's own module.
//  - No behaviour of one family is chosen by a flag test on the family:
//    what differs (files, prefixes, keys, texts) is data of the
//    description.
#ifndef VEXA_ACCOUNT_SET_FAMILY_H
#define VEXA_ACCOUNT_SET_FAMILY_H

#include "account_internal.h"

#include <cerrno>

namespace vexa::account {

// The most files one set has (the user set's five).
inline constexpr int kMaxSetFiles = kUserFileCount;
// The largest key buffer of a build.
inline constexpr int kMaxBuildKeySize = 493;

// One family of cache sets.
template <typename Set>
struct SetFamily {
    const SetFile *files;
    int count;
    const char *prefix;    // the live set, SZ_USERDB_PREFIX
    const char *tmpPrefix; // the set a rebuild fills
    const char *oldPrefix; // where a rebuild keeps the replaced files
    bool logRename;        // a failed rename of the rebuild is logged
    void (*toHandles)(const Set *, VEXABDb **);
    int (*openFile)(Set **, const char *);
    int (*close)(Set *);
    int (*rebuild)(Set **);
    const char *rebuildName;  // as the refresh check's log names them
    const char *openFileName;
    VEXABDb *Set::*names; // the name database: deprecated mark, domain names
    VEXABDb *Set::*ids;   // the identifier index
    const char *kind;     // "user", "group": the log's name of an entry
    // The identified flat file ("/etc/passwd") and its key buffer size (a
    // name that cannot be upper-cased into it is left out).
    const char *idFile;
    int buildKeySize;
    // The marker line "#$<marker>$<n>$" of the next identifier, the file
    // holding it, its range and the counter's key.
    const char *markerFile;
    const char *marker;
    long long idMin, idMax;
    const char *currentKey;
    // The domain names file and the text stored after a domain name.
    const char *domainFile;
    const char *domainRecord;
};

inline constexpr SetFamily<VEXAUSERDB> kUserFamily{
    kUserFiles, kUserFileCount, SZ_USERDB_PREFIX, SZ_USERDB_TMP_PREFIX, kUserOldPrefix, true,
    UserSetToHandles, VEXAUserDBOpenFile, VEXAUserDBClose, VEXAUserDBRebuild,
    "VEXAUserDBRebuild", "VEXAUserDBOpenFile", &VEXAUSERDB::pPWDName, &VEXAUSERDB::pPWDUID,
    "user", SZF_PASSWD, kMaxBuildKeySize,
    SZF_VEXAUSER, "_@UID__INDEX@_", USER_UID_MIN, USER_UID_MAX, BDB_KEY_CURRENT_UID,
    SZF_DOMAIN_USER, ":x:-1:-1:::",
};

inline constexpr SetFamily<VEXAGROUPDB> kGroupFamily{
    kGroupFiles, kGroupFileCount, SZ_GROUPDB_PREFIX, SZ_GROUPDB_TMP_PREFIX, kGroupOldPrefix, false,
    GroupSetToHandles, VEXAGroupDBOpenFile, VEXAGroupDBClose, VEXAGroupDBRebuild,
    "VEXAGroupDBRebuild", "VEXAGroupDBOpenFile", &VEXAGROUPDB::pGRPName, &VEXAGROUPDB::pGRPGID,
    "group", SZF_GROUP, kGroupKeySize + 1,
    SZF_GROUP, "_@GID__INDEX@_", GROUP_GID_MIN, GROUP_GID_MAX, BDB_KEY_CURRENT_GID,
    SZF_DOMAIN_GROUP, ":x:-1:",
};

namespace {

// Rebuilds the live set of a family: a complete new set under the tmp
// prefix, put in place of the live files, whose name database is then
// marked deprecated for the processes still holding it. A rebuild that
// fails leaves the live set as it was.
template <typename Set>
int FamilyRebuild(const SetFamily<Set> &family) {
    SetLock lock(family.prefix, true);

    // Another process may have rebuilt the set while this one waited.
    Set *current = nullptr;
    const int opened = family.openFile(&current, family.prefix);
    if (opened == 1) {
        family.close(current);
        return 0;
    }
    if (opened == 0) {
        VEXABDb *handles[kMaxSetFiles];
        family.toHandles(current, handles);
        const SetState state = CheckSetFiles(handles, family.files, family.count, family.prefix);
        family.close(current);
        if (state == SetState::kCurrent) return 0;
    }

    RemoveSetFiles(family.files, family.count, family.tmpPrefix);
    Set *fresh = nullptr;
    if (family.openFile(&fresh, family.tmpPrefix) < 0) return -1;
    // Closed before the renames: Berkeley DB syncs a file by its name when
    // closing it. The holders of the replaced set find its mark once they
    // look (nobody opens a set during a rebuild).
    family.close(fresh);
    const int result = ReplaceSetFiles(family.files, family.count, family.tmpPrefix, family.prefix,
                                       family.oldPrefix, family.logRename);
    if (result != 0) {
        const int code = VLIBErrGet();
        RemoveSetFiles(family.files, family.count, family.tmpPrefix);
        VLIBErrSet(code, VEXA_MODULE, __LINE__);
    }
    return result;
}

// The refresh check of the set a process holds in *ppSlot: rebuilt from
// the flat files when a file is missing, short or older than its flat
// file; reopened when another process has replaced it. 0 current, 1
// reopened, -1 failed.
template <typename Set>
int FamilyCheckAndRebuild(const SetFamily<Set> &family, Set **ppSlot) {
    VEXABDb *handles[kMaxSetFiles];
    family.toHandles(*ppSlot, handles);
    switch (CheckSetFiles(handles, family.files, family.count, family.prefix)) {
    case SetState::kCurrent: return 0;
    case SetState::kFailed: return -1;
    case SetState::kReopen: break;
    case SetState::kRebuild:
        // A process that may not rebuild reads the set as it is.
        if (!MayBuildCaches()) return 0;
        if (family.rebuild(ppSlot) != 0) {
            ACC_LOG(LOG_ERR, "%s failed, vexaerr=0x%04X", family.rebuildName, VLIBErrGet());
            return -1;
        }
        // The files held here were replaced (by this process or another).
        MarkReplacedFiles(handles, family.files, family.count, family.prefix);
        break;
    }
    if (family.openFile(ppSlot, family.prefix) < 0) {
        ACC_LOG(LOG_ERR, "%s() Error, VLIBError=(0x%04X)", family.openFileName, VLIBErrGet());
        return -1;
    }
    return 1;
}

// The domain names into the name database, when the appliance is a domain
// member and Samba runs.
template <typename Set>
int FamilyDomainBuild(const SetFamily<Set> &family, Set *set) {
    if (!DomainActive()) return 0;
    UniqueFile file(std::fopen(family.domainFile, "re"));
    if (!file) {
        ACC_LOG(LOG_ERR, "fopen(%s) failed. %s", family.domainFile, std::strerror(errno));
        return ACC_FAIL(ERR_OPEN_FAILED);
    }
    LineFile lines(file.get());
    std::string_view line;
    char key[984];
    int stored = 0;
    while (lines.Next(&line)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name(line.substr(0, colon));
        if (name.empty() || name.find('\0') != std::string::npos) continue;
        const int cbKey = UpperKey(name.c_str(), key, sizeof(key));
        if (cbKey < 0) {
            ACC_LOG(LOG_ERR, "VLIBUnicodeUTF8StrUpper failed, str=%s", name.c_str());
            return -1;
        }
        if (SetText(set->*family.names, key, cbKey, name + family.domainRecord) != 0) {
            ACC_LOG(LOG_ERR, "VEXABDbSet failed, str=%s. vexaerr=0x%04X", name.c_str(), VLIBErrGet());
            return -1;
        }
        ++stored;
    }
    if (stored == 0) ACC_LOG(LOG_ERR, "domain %s build nothing", family.kind);
    return VEXABDbDomainExpireTimeSet(set->*family.names);
}

// The identified flat file into the name database and the identifier
// index: every line with at least four fields, keyed by its upper-cased
// name (a name listed twice keeps its first line; a name that cannot be a
// key is left out); an identifier field that is not a number fails the
// build. stored(line, fields, &text) gives the text stored for the name
// (nonzero: the build fails).
template <typename Set, typename Stored>
int FamilyIdLinesBuild(const SetFamily<Set> &family, Set *set, Stored stored) {
    UniqueFile file(std::fopen(family.idFile, "re"));
    if (!file) {
        ACC_LOG(LOG_ERR, "fopen(%s) failed. %s", family.idFile, std::strerror(errno));
        return ACC_FAIL(ERR_OPEN_FAILED);
    }
    LineFile lines(file.get());
    std::string_view line;
    char key[kMaxBuildKeySize];
    std::string text;
    while (lines.Next(&line)) {
        if (!line.empty() && line.front() == '#') continue;
        const std::vector<std::string_view> fields = SplitFields(line);
        if (fields.size() < 4) continue;
        const std::string name(fields[0]);
        if (name.empty() || name.find('\0') != std::string::npos) {
            ACC_LOG(LOG_ERR, "%s format error, %s name = %s", family.idFile, family.kind, name.c_str());
            continue;
        }
        const int cbKey = UpperKey(name.c_str(), key, family.buildKeySize);
        if (cbKey < 0) {
            ACC_LOG(LOG_ERR, "VLIBUnicodeUTF8StrUpper failed, str=%s", name.c_str());
            continue;
        }
        const long long id = LeadingNumber(fields[2]);
        if (id == 0 && (fields[2].empty() || fields[2].front() != '0')) {
            return ACC_FAIL(ERR_BAD_FORMAT);
        }
        const int exists = KeyExists(set->*family.names, key, cbKey);
        if (exists < 0) return -1;
        if (exists == 1) {
            ACC_LOG(LOG_ERR, "%s format error, %s name = %s", family.idFile, family.kind, name.c_str());
            continue;
        }
        if (stored(line, fields, &text) != 0) return -1;
        if (SetText(set->*family.names, key, cbKey, text) != 0) return -1;
        const std::string idKey = IdKey(id);
        if (VEXABDbSet(set->*family.ids, idKey.c_str(), static_cast<int>(idKey.size()) + 1, key, cbKey) !=
            0) {
            return -1;
        }
    }
    if (lines.Failed()) return ACC_FAIL(ERR_READ_FAILED);
    return 0;
}

// Opens a flat file of a build for reading. A file that does not exist
// holds no lines (null, 0); one that exists but cannot be read fails the
// build (null, -1 with ERR_PERMISSION_DENIED or ERR_OPEN_FAILED).
inline int OpenBuildFile(const char *path, UniqueFile *file) {
    file->reset(std::fopen(path, "re"));
    if (*file || errno == ENOENT) return 0;
    const int error = errno;
    ACC_LOG(LOG_ERR, "fopen(%s) failed. %s", path, std::strerror(error));
    return ACC_FAIL(error == EACCES ? ERR_PERMISSION_DENIED : ERR_OPEN_FAILED);
}

// The identifier counter: the number of the marker line when it is in
// range, else the last identifier of the index (none when the index is
// empty). A marker file that cannot be read fails the build.
template <typename Set>
int FamilyNextIdBuild(const SetFamily<Set> &family, Set *set) {
    long long number = 0;
    bool found = false;
    UniqueFile file;
    if (OpenBuildFile(family.markerFile, &file) != 0) return -1;
    if (file) {
        std::string head = "#$";
        head.append(family.marker).push_back('$');
        LineFile lines(file.get());
        std::string_view line;
        while (!found && lines.Next(&line)) {
            const size_t at = line.find(head);
            if (at == std::string_view::npos) continue;
            const std::string_view rest = line.substr(at + head.size());
            const size_t end = rest.find('$');
            found = end != std::string_view::npos && ParseInt(rest.substr(0, end), &number);
        }
        if (!found && lines.Failed()) return ACC_FAIL(ERR_READ_FAILED);
    }
    VEXABDb *ids = set->*family.ids;
    if (!found || number < family.idMin || number > family.idMax) {
        if (VEXABDbCursorSetType(ids, BDB_CURSOR_LAST) != 0) return ACC_FAIL(ERR_FAILED);
        void *key = nullptr, *value = nullptr;
        int cbKey = 0, cbValue = 0;
        const int result = VEXABDbCursorGet(ids, 1, &key, &cbKey, &value, &cbValue);
        if (result == 0) {
            number = LeadingNumber(
                std::string_view(static_cast<char *>(key), strnlen(static_cast<char *>(key), cbKey)));
        }
        std::free(key);
        std::free(value);
        VEXABDbCursorSetType(ids, BDB_CURSOR_NEXT);
        if (result != 0) {
            // No entry at all: there is no last identifier yet.
            if (VLIBErrGet() == ERR_END_OF_RECORDS) return 0;
            return ACC_FAIL(ERR_RECORD_READ_FAILED);
        }
    }
    if (SetInt32(ids, family.currentKey, BDB_KEY_CURRENT_ID_LEN, static_cast<int32_t>(number)) != 0) {
        return ACC_FAIL(ERR_RECORD_WRITE_FAILED);
    }
    return 0;
}

// A flat file of "name:..." lines into a database keyed by the upper-cased
// name (comment lines and lines without a usable name are left out; a
// missing file holds no lines, one that cannot be read fails the build).
template <typename Set>
int FamilyLineBuild(const SetFamily<Set> &family, VEXABDb *db, const char *path) {
    UniqueFile file;
    if (OpenBuildFile(path, &file) != 0) return -1;
    if (!file) return 0;
    LineFile lines(file.get());
    std::string_view line;
    char key[kMaxBuildKeySize];
    while (lines.Next(&line)) {
        if (!line.empty() && line.front() == '#') continue;
        const size_t colon = line.find(':');
        const std::string name(line.substr(0, colon));
        int cbKey = -1;
        if (colon == std::string_view::npos || name.empty() || name.find('\0') != std::string::npos ||
            (cbKey = UpperKey(name.c_str(), key, family.buildKeySize)) < 0) {
            ACC_LOG(LOG_ERR, "%s format error, %s name = %s", path, family.kind, name.c_str());
            continue;
        }
        if (SetText(db, key, cbKey, line) != 0) return -1;
    }
    if (lines.Failed()) return ACC_FAIL(ERR_READ_FAILED);
    return 0;
}

// Whether a name key is in the name database: 1 (its name as stored
// copied into name, when given), 0 (not there), -1.
template <typename Set>
int FamilyCheckExists(const SetFamily<Set> &family, Set *set, const char *key, int cbKey, char *name,
                      int cbName) {
    std::string line;
    if (GetText(set->*family.names, key, cbKey, &line) != 0) {
        return VLIBErrGet() == ERR_NOT_FOUND ? 0 : -1;
    }
    if (name) {
        const std::string stored = line.substr(0, line.find(':'));
        if (stored.size() >= static_cast<size_t>(cbName)) return ACC_FAIL(ERR_BUFFER_TOO_SMALL);
        std::memcpy(name, stored.c_str(), stored.size() + 1);
    }
    return 1;
}

} // namespace

} // namespace vexa::account

#endif
