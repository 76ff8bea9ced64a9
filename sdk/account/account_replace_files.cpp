// Files of one dump replaced together under a replace record, and the
// completion of a record a cut dump left (account_journal.h).
#define VEXA_MODULE "account_replace_files"
#include "account_journal.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace vexa::account {

namespace {

// First line of every record ReplaceFilesTogether writes; ParseReplaceRecord refuses any text
// whose first line differs.
constexpr const char *kReplaceHead = "vexa replace 1";

// Folder part of a path: "/etc/passwd" gives "/etc", "/x" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs each distinct folder of the paths.
int SyncFolders(const std::vector<std::string> &paths) {
    std::set<std::string> folders;
    for (const std::string &path : paths) folders.insert(FolderOf(path));
    for (const std::string &folder : folders) {
        // FolderOf of "folder/." is the folder itself, so the folder is what gets synced: "/etc" +
        // "/." gives "/etc".
        if (SyncFolderOf(folder + "/.") != 0) return -1;
    }
    return 0;
}

bool Exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

// The pairs a record names, each one of the caller's pairs; false when a
// line is not (the record is then not acted on).
bool ParseReplaceRecord(const std::string &text, const std::vector<ReplacePair> &known,
                        std::vector<ReplacePair> *pairs) {
    // A record ends with a newline, so its last field is empty and skipped below.
    std::vector<std::string_view> lines = SplitFields(text, '\n');
    if (lines.empty() || lines.front() != kReplaceHead) return false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        const std::string_view temporary = line.substr(0, tab), target = line.substr(tab + 1);
        bool found = false;
        for (const ReplacePair &pair : known) {
            // Both names must match one known pair exactly, so a record can only cause renames the
            // caller already lists.
            if (pair.temporary == temporary && pair.target == target) {
                pairs->push_back(pair);
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Steps 3 to 5: every temporary file still there over its target, the
// targets' folders synced, the record removed and "/etc" synced.
int RollForward(const char *record, const std::vector<ReplacePair> &pairs) {
    std::vector<std::string> targets;
    for (const ReplacePair &pair : pairs) {
        targets.push_back(pair.target);
        // A missing temporary means a cut run already renamed it; its target is still collected
        // for the folder sync below.
        if (!Exists(pair.temporary)) continue; // renamed already
        if (rename(pair.temporary.c_str(), pair.target.c_str()) != 0) {
            // Each dump's own text.
            if (std::strcmp(record, kGroupReplaceRecord) == 0) {
                ACC_LOG(LOG_ERR, "Rename [%s]->[%s] fail, errno=%d/%m", pair.temporary.c_str(),
                        pair.target.c_str(), errno);
            } else {
                ACC_LOG(LOG_WARNING, "rename %s file failed!", pair.target.c_str());
            }
            // The record stays in place, so a later recovery retries the remaining renames.
            return ACC_FAIL(ERR_RENAME_FAILED);
        }
    }
    if (SyncFolders(targets) != 0) {
        ACC_LOG(LOG_ERR, "fsync() failed!! errno=%d/%m", errno);
        return ACC_FAIL(ERR_WRITE_FAILED);
    }
    // The record goes only after the targets' folders are synced, so a cut before this leaves it
    // for recovery; ENOENT means it is gone already.
    if (unlink(record) != 0 && errno != ENOENT) {
        ACC_LOG(LOG_ERR, "remove %s file failed!", record);
        return ACC_FAIL(ERR_REMOVE_FAILED);
    }
    if (SyncFolderOf(record) != 0) {
        ACC_LOG(LOG_ERR, "fsync() failed!! errno=%d/%m", errno);
        return ACC_FAIL(ERR_WRITE_FAILED);
    }
    return 0;
}

} // namespace

int SyncFolderOf(const std::string &path) {
    // Gives -1 when the folder cannot be opened, otherwise fsync's result.
    const UniqueFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return -1;
    return fsync(folder.get());
}

int WriteSyncedFile(const std::string &path, const std::string &text) {
    // A leftover file is removed first so the O_EXCL create can succeed; with O_EXCL and
    // O_NOFOLLOW, anything placed at the path in between makes open fail instead of being written
    // through.
    unlink(path.c_str());
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        ACC_LOG(LOG_ERR, "fail to open file[%s]", path.c_str());
        return ACC_FAIL(ERR_OPEN_FAILED);
    }
    size_t done = 0;
    bool failed = false;
    while (!failed && done < text.size()) {
        const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes ends the loop as a failure rather than repeating forever.
        if (n <= 0) failed = true;
        else done += static_cast<size_t>(n);
    }
    // Saved before fsync and close can change errno, so a write that failed with ENOSPC reports
    // ERR_NO_SPACE.
    const int error = errno;
    // release() hands the descriptor to close so UniqueFd does not close it again; a failed close
    // also removes the half-written file.
    if (failed || fsync(fd.get()) != 0 || close(fd.release()) != 0) {
        unlink(path.c_str());
        ACC_LOG(LOG_ERR, "fsync() failed!! errno=%d/%m", errno);
        return ACC_FAIL(error == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
    }
    return 0;
}

int WriteRecord(const std::string &path, const std::string &text) {
    // Written beside the target and renamed over it, so the record at path is either the old one
    // or the complete new text.
    const std::string temporary = path + ".tmp";
    if (WriteSyncedFile(temporary, text) != 0) return -1;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        ACC_LOG(LOG_WARNING, "rename %s file failed!", path.c_str());
        return ACC_FAIL(ERR_RENAME_FAILED);
    }
    if (SyncFolderOf(path) != 0) {
        ACC_LOG(LOG_ERR, "fsync() failed!! errno=%d/%m", errno);
        return ACC_FAIL(ERR_WRITE_FAILED);
    }
    return 0;
}

int ReadRecord(const std::string &path, std::string *text) {
    // Returns 0 when no record exists, 1 with its whole text, and a negative failure otherwise.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return 0;
        ACC_LOG(LOG_ERR, "fail to open file[%s]", path.c_str());
        return ACC_FAIL(errno == EACCES ? ERR_PERMISSION_DENIED : ERR_OPEN_FAILED);
    }
    struct stat st;
    // Only a regular file owned by uid 0 with no group or other permission bits is read: mode 0600
    // passes, while 0644 leaves 044 and is refused.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        ACC_LOG(LOG_ERR, "%s is not root's own record, left alone.", path.c_str());
        return ACC_FAIL(ERR_DB_INVALID);
    }
    char buffer[4096];
    ssize_t n;
    text->clear();
    while ((n = read(fd.get(), buffer, sizeof(buffer))) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ACC_FAIL(ERR_READ_FAILED);
        text->append(buffer, static_cast<size_t>(n));
    }
    return 1;
}

std::vector<ReplacePair> UserReplacePairs() {
    std::vector<ReplacePair> pairs;
    // Each target's temporary is its name plus ".tmp"; RollForward renames them in this order.
    for (const char *target : {SZF_SMBPASSWD, SZF_SHADOW, SZF_PASSWD, SZF_VEXAUSER}) {
        pairs.push_back({std::string(target) + ".tmp", target});
    }
    return pairs;
}

ReplacePair RenameRecordPair() { return {std::string(kRenameRecord) + ".new", kRenameRecord}; }

std::vector<ReplacePair> GroupReplacePairs() {
    return {{"/etc/group_tmp", SZF_GROUP}, {"/etc/group_desc.tmp", SZF_GROUP_DESC}};
}

int ReplaceFilesTogether(const char *record, const std::string &lockPrefix,
                         const std::vector<ReplacePair> &pairs) {
    SetLock lock(lockPrefix, true);
    std::vector<std::string> temporaries;
    std::string text = std::string(kReplaceHead) + "\n";
    std::vector<ReplacePair> present;
    // Only pairs whose temporary exists are recorded and renamed; with none, a record holding just
    // the head line is still written and then removed.
    for (const ReplacePair &pair : pairs) {
        if (!Exists(pair.temporary)) continue;
        // The record's own folder is synced with the record.
        if (FolderOf(pair.temporary) != FolderOf(record)) temporaries.push_back(pair.temporary);
        present.push_back(pair);
        text += pair.temporary + "\t" + pair.target + "\n";
    }
    // The temporary files' names are durable before the record names them.
    if (SyncFolders(temporaries) != 0) {
        ACC_LOG(LOG_ERR, "fsync() failed!! errno=%d/%m", errno);
        return ACC_FAIL(ERR_WRITE_FAILED);
    }
    // Once this record is durable, a cut anywhere after it is completed by RecoverReplacedFiles.
    if (WriteRecord(record, text) != 0) return -1;
    return RollForward(record, present);
}

int RecoverReplacedFiles(const char *record, const std::string &lockPrefix,
                         const std::vector<ReplacePair> &pairs, const SetFile *files, int n) {
    // Returns 0 when there is nothing to do or this process may not build caches, 1 after
    // completing a record, negative on failure.
    if (!MayBuildCaches()) return 0;
    struct stat st;
    if (lstat(record, &st) != 0) return 0; // the usual case: nothing cut
    // The record is looked for before locking so the common path takes no lock; it is read again
    // under the lock.
    SetLock lock(lockPrefix, true);
    std::string text;
    const int read = ReadRecord(record, &text);
    // 0 here means the record vanished after the lstat, for instance completed by another process
    // while this one waited for the lock.
    if (read <= 0) return read;
    std::vector<ReplacePair> named;
    if (!ParseReplaceRecord(text, pairs, &named)) {
        ACC_LOG(LOG_ERR, "%s format error, left alone.", record);
        return ACC_FAIL(ERR_BAD_FORMAT);
    }
    ACC_LOG(LOG_NOTICE, "completing the files of %s.", record);
    if (RollForward(record, named) != 0) return -1;
    // The cache may hold the state before the change in the same second
    // as the files' new times: it is built anew from the files.
    RemoveSetFiles(files, n, lockPrefix);
    return 1;
}

int RecoverUserFiles() {
    std::vector<ReplacePair> pairs = UserReplacePairs();
    // The user record may also name the rename record's ".new" file, so that pair is accepted
    // during recovery.
    pairs.push_back(RenameRecordPair());
    return RecoverReplacedFiles(kUserReplaceRecord, SZ_USERDB_PREFIX, pairs, kUserFiles, kUserFileCount);
}

int RecoverGroupFiles() {
    return RecoverReplacedFiles(kGroupReplaceRecord, SZ_GROUPDB_PREFIX, GroupReplacePairs(), kGroupFiles,
                                kGroupFileCount);
}

} // namespace vexa::account
