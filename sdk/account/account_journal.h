// The account area's records of changes under way: a change that spans
// several files is written down, synced, before its first file changes,
// so that a cut at any step (a killed process, a power cut) is completed
// by the next call instead of leaving a mix. Not installed; included by
// the dumps (user_db_dump, group_db_dump), the openings of the user and
// group sets, the account changes (user_set) and the valid-user list.
//
// Two records, each a file of root's in "/etc" (mode 0600, beside the
// files it covers; never in /tmp, which the boot empties and every user
// may write):
//
//  - The replace record of a dump, "/etc/vexa_user.replace" for the four
//    user files, "/etc/vexa_group.replace" for "/etc/group" and
//    "/etc/group_desc". Lines of text:
//        "vexa replace 1"
//        "<temporary path>\t<target path>"      one line per file
//    A dump that replaces more than one file (ReplaceFilesTogether):
//      1. writes and syncs every temporary file, then syncs their folders
//         other than "/etc";
//      2. writes the record to "<record>.tmp", syncs it, renames it into
//         place and syncs "/etc" (which makes the temporary files there
//         durable too): from here on the change is decided;
//      3. renames each temporary file over its target;
//      4. syncs the targets' folders;
//      5. removes the record and syncs "/etc".
//    Completing (RecoverReplacedFiles) is roll forward: every temporary
//    file the record names that still exists is renamed over its target,
//    then steps 4 and 5, and the set's cache files are removed so that
//    the next opening builds them from the completed files (a cache of
//    the state before may carry stamps equal to the new files' times,
//    which count whole seconds). A temporary file that is gone was renamed
//    already, so completing twice, or being cut while completing, gives
//    the same files. Without a record the change was never decided: its
//    temporary files are the next dump's to overwrite, and the files are
//    the old ones. Only the pairs the caller names are ever renamed,
//    whatever a record says, and a record that is not root's, not a
//    plain file or not 0600 is not trusted (logged and left alone).
//    Completing runs in every opening of the set by root, before the
//    refresh check reads a flat file, and at the start of each dump; it
//    holds the set's lock exclusively (SetLock), as the dump does from
//    its record to the record's removal, so that a reader never completes
//    a record while its writer is still renaming.
//
//  - The rename record of an account change, "/etc/vexa_user.rename":
//    what the propagation of one VEXAUserSetList call still has to do.
//    Lines of text:
//        "vexa rename 1"
//        "file <step>\t<size>:<sha-256>"  the file a step replaces, as
//                                       it was before the call (by
//                                       content: a file a power cut put
//                                       back reads as the same file)
//        "entry <kind>\t<old>\t<new>\t<uid>\t<gid>\t<password>\t<credential>"
//    kind is "set" (old name given) or "new"; password is "none" (null),
//    "empty" or "given"; credential is the network-backup server
//    credential the call computed for a special account (empty when
//    none): the same text the rsync secrets file holds, so the record
//    holds no secret that a file of root's does not hold already. Names
//    never hold a tab or a line feed (an entry that would is not
//    recorded). The steps, in order: 1 share lists, 2 group members,
//    3 AFP guest module and network-backup accounts, 4 home folders,
//    5 FTP chroot list. The record is written by the user dump itself,
//    as one more file of its replace record: the new flat files and the
//    rename record appear together or not at all, so a renamed account
//    never exists without the record of its propagation. After the last
//    step, and the sync of the folders of what the steps changed (share,
//    AFP and FTP files, rsync files, home folders), it is removed and
//    "/etc" synced.
//    Completing (CompletePendingRenames) runs at the start of every call
//    that holds the password, group and Samba locks exclusively
//    (VEXAUserSetList, VEXAGroupSet), before the call's own work; a
//    process never completes a record while it is itself propagating
//    (the nested VEXAGroupSet of the mail group).
//    Each step is safe to run again: a step that replaces a file (share
//    lists: smb.conf; group members: "/etc/group"; FTP chroot list) is
//    taken as done when that file is no longer the one the "file" line
//    names (every such rewrite is a rename of a new file, and nothing
//    else replaces these files under the locks before the record is
//    complete); the others set a state rather than change one (the AFP
//    module follows the password; an account added or renamed in the
//    rsync files or the mail group twice is there once; a home folder is
//    moved only while the old one exists and the new one does not).
//    While the record is pending, a rebuild of the share or group cache
//    (after a boot, say) keeps list entries that name an old name of the
//    record although that account no longer exists (PendingRenameOldName):
//    the share and group steps then rename them, instead of the rebuild
//    dropping them.
//
// What readers see. A process of root completes both records before it
// reads a flat file. A process of another user cannot complete them (it
// may not write "/etc") and never reads the user or group flat files: it
// reads the caches as they are (account_internal.h). A writer changes its
// cache before its dump and flushes it only when it closes the set after
// the dump; a cut dump therefore leaves the cache of the last call that
// completed (its stamps no longer match the flat files, which only a root
// process acts on), so such a reader sees the state before the cut change
// until a root call completes it: an old state, whole, never a mix.
#ifndef VEXA_ACCOUNT_JOURNAL_H
#define VEXA_ACCOUNT_JOURNAL_H

#include "account_internal.h"

#include <string>
#include <vector>

namespace vexa::account {

inline constexpr const char *kUserReplaceRecord = "/etc/vexa_user.replace";
inline constexpr const char *kGroupReplaceRecord = "/etc/vexa_group.replace";
inline constexpr const char *kRenameRecord = "/etc/vexa_user.rename";

// A temporary file and the file it replaces.
struct ReplacePair {
    std::string temporary;
    std::string target;
};

// The user dump's and the group dump's pairs (the rename record's pair is
// added to the user dump's by the call that renames).
std::vector<ReplacePair> UserReplacePairs();
std::vector<ReplacePair> GroupReplacePairs();
// The rename record as one more file of the user dump: written to
// "<record>.new" and renamed into place with the flat files.
ReplacePair RenameRecordPair();

// Replaces every target of pairs by its temporary file, all or nothing as
// any later reader sees it (the steps above), under the record. The
// temporary files are written and closed. 0, or -1 with the error set:
// before the record is in place nothing changed (the caller removes its
// temporary files); after, the next completion finishes the change.
int ReplaceFilesTogether(const char *record, const std::string &lockPrefix,
                         const std::vector<ReplacePair> &pairs);
// Completes a replace record left by a cut dump, if any (a process of
// root only; others return 0 at once). 0, or -1 with the error set.
int RecoverReplacedFiles(const char *record, const std::string &lockPrefix,
                         const std::vector<ReplacePair> &pairs);
// The user dump with the rename record of the call as one more file of
// the change (renameRecord null: the plain dump) (user_db_dump).
int UserDBDumpWith(VEXAUSERDB *set, const std::string *renameRecord);
// The two sets' completions, as their openings and dumps call them.
int RecoverUserFiles();
int RecoverGroupFiles();

// Syncs the folder of path (0 or -1, errno set).
int SyncFolderOf(const std::string &path);
// Writes text to a new file of root's (mode 0600) and syncs it. 0 or -1.
int WriteSyncedFile(const std::string &path, const std::string &text);
// Writes text to path through "<path>.tmp" (mode 0600, synced, renamed,
// folder synced). 0 or -1 with the error set.
int WriteRecord(const std::string &path, const std::string &text);
// Reads a record of root's (a plain file of mode 0600, not a link): 1 and
// its text, 0 when there is none, -1 (logged) when it is not trusted or
// cannot be read.
int ReadRecord(const std::string &path, std::string *text);

// ---- The rename record ------------------------------------------------------

// One entry of an account change, as the propagation steps need it.
struct RenameEntry {
    bool isNew = false;
    std::string oldName; // as given; empty for a new account
    std::string newName;
    int uid = -1;
    int gid = -1;
    enum class Password { kNone, kEmpty, kGiven } password = Password::kNone;
    std::string credential; // network-backup server credential, or empty
};

// Identity of a file a step replaces: its size and the SHA-256 of its
// content.
struct FileIdentity {
    std::string text; // "<size>:<sha-256 hex>", or "-" when missing
};
FileIdentity IdentityOf(const char *path);

struct RenameRecord {
    std::vector<std::pair<int, FileIdentity>> files; // step, file before
    std::vector<RenameEntry> entries;
};

inline constexpr int kRenameStepShares = 1;
inline constexpr int kRenameStepGroups = 2;
inline constexpr int kRenameStepServices = 3;
inline constexpr int kRenameStepHomes = 4;
inline constexpr int kRenameStepFtp = 5;
inline constexpr int kRenameSteps = 5;

// The record's text, and back (false on any malformed line).
std::string RenameRecordText(const RenameRecord &record);
bool ParseRenameRecord(const std::string &text, RenameRecord *record);

// The file each replacing step changes (null for the others).
const char *RenameStepFile(int step);

// Whether name (any case) is an old name of the pending rename record, so
// that a cache rebuild keeps it until the record is complete. False for a
// process that cannot read the record.
bool PendingRenameOldName(const char *name);

// Runs the steps a pending rename record still needs, then removes it
// (user_set). Called under the three account locks held exclusively; a
// call made while this process propagates does nothing. 0 or -1.
int CompletePendingRenames();

} // namespace vexa::account

#endif
