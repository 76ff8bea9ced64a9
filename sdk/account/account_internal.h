// Shared by the account area: the keyed record store and the user, group
// and share databases built on it. Not installed. The modules sit in one
// folder per family (store/ for bdb_*, user/, group/, share/, password/)
// and include this header as "account/account_internal.h"; this header,
// account_set_family.h and the helpers all families share stay at the
// area's top.
//
// Rules for all code here:
//  - The databases are caches of flat files. Every public function opens
//    the set it needs, checks it (rebuilding or reopening it), works and
//    closes it. The one exception: the reading calls of single accounts
//    borrow a user set the process holds open between calls
//    (user_db_hold), and run the refresh check on it on every call.
//  - Keys of accounts and shares are the names upper-cased with their
//    terminator; identifier keys are "%06d" with their terminator; keys
//    beginning with "#" are the store's own records. The store's 4-byte
//    values are big-endian on every host.
//  - A writer holds the named locks of the files it changes for its whole
//    call, changes the cache first and then rewrites the flat files through
//    temporary files renamed into place, and stores their new times as the
//    stamps, so that its own next check finds the set current.
//  - Rebuilds are serialised between processes by a lock file beside the
//    set ("<prefix>.lock"), and always fill the temporary set from empty.
//  - The caches are root's: only a process of root builds, rebuilds,
//    renames or marks them. The files that hold shadow lines or password
//    hashes are readable by root alone (0600), the others by everyone
//    (0644); a cache file of another owner or with a wider mode is not
//    trusted. Other processes read the cache as it is, without those two
//    files, and fail with ERR_PERMISSION_DENIED where a cache is missing.
//  - A rebuild that fails leaves the live set as it was and unmarked; a
//    dump writes the flat files only from a set whose stamps are theirs.
//  - Every public function catches what the C++ code beneath it may
//    throw (allocation failure: ERR_OUT_OF_MEMORY) in a function try
//    block, so that no exception crosses the interface.
//  - Line parsers are pure functions over std::string_view so that fuzz
//    targets can drive them; they never trust a field count or a number.
#ifndef VEXA_ACCOUNT_INTERNAL_H
#define VEXA_ACCOUNT_INTERNAL_H

#include "vexa_internal.h"

#include <db_185.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

// The descriptor helpers (declared in vexa/account.h only for callers that
// include <db_185.h> first).
extern "C" int VEXABDbDbtSet(DBT *pDbt, const void *data, int cb);
extern "C" int VEXABDbDbtCopyout(const DBT *pDbt, void **ppBuf, int *pcb);

// Records a failure of the calling module at the current line; yields -1.
#define ACC_FAIL(code) (VEXA_ERR(code), -1)
// A log line that begins with the module and line ("%s:%d ...").
#define ACC_LOG(priority, format, ...) \
    VLIBSyslog((priority), "%s:%d " format, VEXA_MODULE, __LINE__, ##__VA_ARGS__)

namespace vexa::account {

// ---- Keys and values ------------------------------------------------------

// Buffer sizes of the upper-cased names.
inline constexpr int kUserKeySize = 492;
inline constexpr int kGroupKeySize = 128;
inline constexpr int kShareKeySize = 492;

// Upper-cases name into out (cbOut bytes). Returns the key length with its
// terminator, or -1 with the error set (a result that does not fit, or an
// empty result of a non-empty name, is ERR_BUFFER_TOO_SMALL / ERR_FAILED).
int UpperKey(const char *name, char *out, int cbOut);

// The identifier key "%06d" of id (its length with terminator is
// key.size() + 1).
std::string IdKey(long long id);

inline uint32_t LoadBE32(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
inline void StoreBE32(void *p, uint32_t v) {
    auto *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

// Stores a 4-byte big-endian value under key (VEXABDbSet).
int SetInt32(VEXABDb *db, const char *key, int cbKey, int32_t value);
// Reads a 4-byte value; -1 with the store's error (ERR_NOT_FOUND when
// missing, ERR_BAD_FORMAT when the record is not 4 bytes).
int GetInt32(VEXABDb *db, const char *key, int cbKey, int32_t *value);

// Reads a record that holds text with its terminator. The text ends at the
// first zero byte (a record without one is taken whole).
int GetText(VEXABDb *db, const char *key, int cbKey, std::string *text);
// Stores text with its terminator.
int SetText(VEXABDb *db, const char *key, int cbKey, std::string_view text);
// Whether a key exists: 1, 0 (ERR_NOT_FOUND), or -1 on a store failure.
int KeyExists(VEXABDb *db, const char *key, int cbKey);

// ---- Lines and fields -------------------------------------------------------

// The ":"-separated fields of a line, empty ones included.
std::vector<std::string_view> SplitFields(std::string_view line, char separator = ':');
// A decimal number as the flat files write it: optional sign, digits, and
// nothing else; false otherwise (also on overflow of 32 bits).
bool ParseInt(std::string_view text, long long *out);
// strtol-like reading of an identifier field: leading blanks, sign and
// digits, stopping at the first other byte; a field without digits is 0.
long long LeadingNumber(std::string_view text);

// Reads a text file line by line (any length, any bytes); lines come
// without their line feed.
class LineFile {
public:
    explicit LineFile(std::FILE *file) : file_(file) {}
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;
    ~LineFile() { std::free(buffer_); }
    bool Next(std::string_view *line);
    // True when the file could not be read to its end.
    bool Failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE *file_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
};

// Gives a new file the owner and mode of the file it will replace; a new
// file of password hashes (privateFile) is readable by its owner only.
void KeepOwnerAndMode(std::FILE *file, const char *target, bool privateFile);

// ---- Database sets ----------------------------------------------------------

// One database of a family: file suffix, duplicate keys, source file,
// and whether it holds shadow lines or password hashes.
struct SetFile {
    const char *suffix;
    int dup;
    const char *source; // nullptr: none
    bool secret;
};

// Whether this process may build, rebuild, rename and mark the caches:
// only a process of root.
inline bool MayBuildCaches() { return geteuid() == 0; }

// The error of a public function whose database set could not be opened:
// ERR_OPEN_FAILED, except ERR_PERMISSION_DENIED for a process that may not
// build the missing cache and ERR_LOCK_FAILED when the set's lock was not
// had (SetLock).
inline int OpenFailedCode() {
    const int code = VLIBErrGet();
    return code == ERR_PERMISSION_DENIED || code == ERR_LOCK_FAILED ? code : ERR_OPEN_FAILED;
}

// Opens one cache file (bdb_open): created with mode 0600 when secret,
// else 0644. The file must be root's and no wider than that mode; a file
// that is not is refused with ERR_DB_INVALID, as a damaged one. A process
// of root gives a narrower file its mode.
VEXABDb *OpenCacheFile(const char *path, int flags, int fDup, bool secret);

// Opens the n databases of a set under prefix into handles. When a file
// is missing or damaged (Berkeley DB refuses it): with mayCreate, every
// file of the set is created empty with the deprecated mark 0, so that the
// caller builds the set from nothing (*created = true); without, the
// result is 1 and nothing is open. -1 on failure (nothing open). A process
// that may not build the caches opens the files read-only, leaves the
// secret ones closed (null), and fails with ERR_PERMISSION_DENIED where
// a file is missing or damaged.
int OpenSetFiles(VEXABDb **handles, const SetFile *files, int n, const std::string &prefix,
                 bool mayCreate, bool *created);
// Closes every non-null handle and clears it.
void CloseSetFiles(VEXABDb **handles, int n);
// Removes the files of a set (missing files are fine).
void RemoveSetFiles(const SetFile *files, int n, const std::string &prefix);

// The check of the refresh protocol on the handles of an open set (null
// handles are left out).
enum class SetState { kCurrent, kRebuild, kReopen, kFailed };
SetState CheckSetFiles(VEXABDb **handles, const SetFile *files, int n,
                       const std::string &prefix);
// Its second half: each stamp against its flat file's time. A flat file
// that does not exist is current when its database has no stamp.
SetState CheckSetStamps(VEXABDb **handles, const SetFile *files, int n);
// Whether a dump may write the flat files from the set: only when every
// stamp is its flat file's time (a stale set would write back old
// contents over changes made outside). 0, or -1 logged with
// ERR_DB_INVALID.
int DumpAllowed(VEXABDb **handles, const SetFile *files, int n);

// Puts the files of the tmp set in place of the set's own files. The live
// files are kept under oldPrefix until every new file is in place; when a
// rename fails, those already moved are put back, so that the live set is
// as it was (and unmarked). After the last rename the replaced name
// database (the first file) is marked deprecated for its holders. -1 with
// ERR_PERMISSION_DENIED or ERR_RENAME_FAILED (logged when logRename).
int ReplaceSetFiles(const SetFile *files, int n, const std::string &tmpPrefix,
                    const std::string &prefix, const std::string &oldPrefix, bool logRename);
// Marks deprecated each handle whose file is no longer the one under its
// path (it was replaced).
void MarkReplacedFiles(VEXABDb **handles, const SetFile *files, int n, const std::string &prefix);

// The lock of one set between processes (flock on "<prefix>.lock"):
// opening and checking a set holds it shared, a rebuild exclusive, so
// that nobody opens a set while its files are being renamed and two
// processes never rebuild the same set at once. Holds nest within a
// process; the strongest one held applies. Released when destroyed.
// The lock file lies in "/tmp": never opened through a link, used by root
// only as its own regular file (made anew otherwise), by the others only
// when it is root's; the lock is waited for at most 5 seconds, like the
// named locks. When it could not be had, Held() is false and records
// ERR_LOCK_FAILED: the caller changes nothing and fails.
class SetLock {
public:
    SetLock(const std::string &prefix, bool exclusive);
    SetLock(const SetLock &) = delete;
    SetLock &operator=(const SetLock &) = delete;
    ~SetLock();
    bool Held() const;

private:
    std::string prefix_;
    bool exclusive_;
    bool held_ = false;
};

// The modification time of a file, or -1 (errno set).
time_t FileMtime(const char *path);
// Stores the modification time of source as the stamp of db; a failed
// stat is logged by the caller's module. 0 or -1.
int StampFromFile(VEXABDb *db, const char *source);

// ---- Accounts ---------------------------------------------------------------

// Whether a name is a domain account or group (contains a backslash).
inline bool IsDomainName(std::string_view name) {
    return name.find('\\') != std::string_view::npos;
}
// The process-wide guest support flag ("guestsupport" of the factory
// settings; on unless "no").
bool GuestSupport();
// The name check of accounts, groups and shares (account_name_check):
// non-empty, at most limit characters, no leading space or "-", no trailing
// space, ASCII bytes only space, "-", ".", "_", digits and letters.
bool NameCheck(const char *name, int limit);
// The limit of user names, in characters.
inline constexpr int kUserNameLimit = 64;
// The longest line of the Samba password file, its newline not counted:
// Samba reads each line into a 256-byte buffer, so a longer line loses its
// tail (the change time, then the NT hash: the account cannot log in) or is
// skipped. With the fixed fields and a four-digit identifier a name may
// take 155 bytes (64 characters of two bytes; 51 of three).
inline constexpr size_t kSmbPasswdLineMax = 254;

// Listing rule of the user enumerations.
bool UserIsListed(std::string_view name, long long uid);
// Whether the domain accounts are in use (member of a domain and Samba
// running).
bool DomainActive();

// Runs "/usr/vexa/bin/vexalogset1 sys err 0x1180050A" (result unchecked).
void ReportDomainBuildFailure();

// Appends name to the list unless an equal text is already there.
int PushUnique(SzList **ppsl, const char *name);

// The user set's files in the order of the refresh check: name, misc,
// shadow, smb, uid (user_db_open).
inline constexpr int kUserFileCount = 5;
extern const SetFile kUserFiles[kUserFileCount];
// Where a rebuild keeps the replaced files until the new ones are in place.
inline constexpr const char *kUserOldPrefix = "/tmp/.db.user.old";
inline constexpr const char *kGroupOldPrefix = "/tmp/.db.group.old";
inline constexpr const char *kShareOldPath = "/tmp/.db.vexashare.old";
void UserSetToHandles(const VEXAUSERDB *set, VEXABDb **handles);
// Whether a user set holds the databases of shadow lines and hashes (only
// a process of root opens them).
inline bool HoldsSecrets(const VEXAUSERDB *set) { return set->pPWDShadow && set->pPWDSMB; }
void UserSetFromHandles(VEXAUSERDB *set, VEXABDb *const *handles);
// The domain accounts into the name database (user_db_domain_build).
int UserDBDomainBuild(VEXAUSERDB *set);
// Reads one account with an upper-cased key, or fails with the error of
// VEXAUserDBGet (user_db_get).
// The user set a process holds open between its reading calls
// (user_db_hold). A borrow runs the refresh check on the held set (stats of
// the cache files against the files held, of the flat files against their
// stamps) and falls back to VEXAUserDBOpen when anything changed; get() is
// null when that fails (error set). The caller holds the password lock
// shared for as long as it reads, and never writes through the set. One
// borrow per thread at a time; a second thread borrowing meanwhile opens
// its own set.
struct HeldUserFile {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
};
struct HeldUserSet {
    VEXAUSERDB *set = nullptr;
    pid_t pid = 0;
    unsigned closes = 0; // user sets closed in this process when checked
    bool keep = false;   // may be held for the next borrow
    HeldUserFile files[kUserFileCount];
    int32_t stamps[kUserFileCount];
    bool stamped[kUserFileCount]; // false: the flat file did not exist
};
class BorrowedUserSet {
public:
    BorrowedUserSet();
    BorrowedUserSet(const BorrowedUserSet &) = delete;
    BorrowedUserSet &operator=(const BorrowedUserSet &) = delete;
    ~BorrowedUserSet();
    VEXAUSERDB *get() const { return held_.set; }

private:
    HeldUserSet held_;
};
// Counts a user set closed in this process (VEXAUserDBClose): it may have
// been written, so the held set is checked in full again.
void UserSetClosed();

// The group set's files: name, id, desc (group_db_open).
inline constexpr int kGroupFileCount = 3;
extern const SetFile kGroupFiles[kGroupFileCount];
// The share database as a set of one file, its path the prefix
// (share_db_open).
extern const SetFile kShareFiles[1];
void GroupSetToHandles(const VEXAGROUPDB *set, VEXABDb **handles);
void GroupSetFromHandles(VEXAGROUPDB *set, VEXABDb *const *handles);
int GroupDBDomainBuild(VEXAGROUPDB *set);
// The stamps of the group set (group_db_build).
int GroupDbConfSyncTimeSet(VEXAGROUPDB *set);

// A free identifier of an identifier index: the one after the counter
// under currentKey, probed upwards from low to high with wrap-around
// (user_get_free_uid).
int FreeId(VEXABDb *index, const char *currentKey, long long low, long long high, int noFreeCode);

// A share's comma list of users and groups as written into a section of
// the Samba configuration (items with a blank in double quotes), and back
// (share_conf_list).
std::string ShareConfListWrite(std::string_view list);
std::string ShareConfListRead(std::string_view value);

// The share database's rename of a group in every share list (group_set).
int ShareRenameGroup(const std::string &oldName, const std::string &newName);

// The group line of a record, members filtered through the user set
// (group_db_pack).
int GroupDBPack(const VEXAGROUP *group, VEXAUSERDB *users, std::string *line);

} // namespace vexa::account

// The share record of a share-section map (share_alloc_from_conf).
extern "C" VEXASHARE *ShareAllocFromConf(const char *section, const SzHash *map);

#endif
