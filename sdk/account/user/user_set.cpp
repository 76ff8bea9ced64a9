// Creating, updating and renaming local accounts, and carrying each rename
// and new account into the rest of the appliance: share lists, group
// members, the AFP guest module, the network-backup server accounts and
// the mail group, home folders and the FTP chroot list. One call holds the
// password, group and Samba locks throughout. The propagation runs from
// the rename record that the dump writes with the flat files, so that a
// call cut before its end is completed by the next call
// (account_journal.h); the renames of one call are one mapping, applied
// at once to each list.
#define VEXA_MODULE "user_set"
#include "account/account_journal.h"
#include "service/service_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <strings.h>
#include <sys/stat.h>

using namespace vexa::account;

namespace {

constexpr int kLocks = LOCK_PASSWD | LOCK_GROUP | LOCK_SMB;
constexpr int kLockSeconds = 5;
constexpr int kSchedulerSignal = 10;
constexpr const char *kAfpdTmp = SZF_AFPD_CONF ".tmp";
constexpr size_t kCredentialSize = 1024;

using HashPtr = std::unique_ptr<SzHash, decltype(&VLIBSzHashFree)>;
using ListPtr = std::unique_ptr<SzList, decltype(&VLIBSzListFree)>;

// One entry of a call, as far as the propagation steps need it.
struct Entry {
    bool written = false;
    const char *oldName = nullptr; // as given; null for a new account
    std::string newName;
    const char *passwd = nullptr; // as given
    int uid = -1;
    int gid = -1;
};

// Whether this process is propagating a call's changes now: the calls it
// makes meanwhile (the mail group's VEXAGroupSet) leave the rename record
// to it.
bool gPropagating = false;

class Propagating {
public:
    Propagating() : was_(gPropagating) { gPropagating = true; }
    Propagating(const Propagating &) = delete;
    Propagating &operator=(const Propagating &) = delete;
    ~Propagating() { gPropagating = was_; }

private:
    bool was_;
};

// The user set of one call, closed when the call is done with it.
struct UserSetCloser {
    void operator()(VEXAUSERDB *set) const { VEXAUserDBClose(set); }
};
using UserSetPtr = std::unique_ptr<VEXAUSERDB, UserSetCloser>;

// Whether the account of an upper-cased key exists: 1, 0, or -1.
int Exists(VEXAUSERDB *set, const char *key, int cbKey) {
    return KeyExists(set->pPWDName, key, cbKey);
}

int UserSetUpdate(VEXAUSERDB *set, const char *oldName, VEXAUSER *user, std::set<std::string> *oldKeys,
                  Entry *entry) {
    char key[kUserKeySize + 1], oldKey[kUserKeySize + 1];
    const int cbKey = UpperKey(user->szName, key, sizeof(key));
    if (cbKey < 0) {
        ACC_LOG(LOG_NOTICE, "pUser->szName[%s] is BAD.", user->szName);
        return -1;
    }
    const bool sameName = VLIBUnicodeUTF8StrCaseCmp(oldName, user->szName) == 0;
    const int exists = Exists(set, key, cbKey);
    if (exists < 0) return -1;
    if (!sameName && exists == 1) {
        ACC_LOG(LOG_NOTICE, "pUser->szName[%s] is EXIST.", user->szName);
        return ACC_FAIL(ERR_USER_EXISTS);
    }
    if (sameName && exists == 0) {
        ACC_LOG(LOG_NOTICE, "szOldName=[%s] is NOT EXIST.", oldName);
        return ACC_FAIL(ERR_USER_NOT_FOUND);
    }
    const int cbOldKey = UpperKey(oldName, oldKey, sizeof(oldKey));
    if (cbOldKey < 0) return -1;
    if (oldKeys->count(oldKey) != 0) {
        ACC_LOG(LOG_NOTICE, "Duplicated key:[%s]", oldKey);
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    VEXAUSER *stored = nullptr;
    if (VEXAUserDBGet(set, oldKey, cbOldKey, &stored) != 0) {
        if (VLIBErrGet() == ERR_USER_NOT_FOUND) ACC_LOG(LOG_NOTICE, "szOldName=[%s] is NOT EXIST.", oldName);
        return -1;
    }
    const int storedUid = stored->uid;
    std::free(stored);
    VEXAUSER copy = *user;
    const std::string home = std::string(SZD_USER_HOMES "/") + user->szName;
    copy.szHome = const_cast<char *>(home.c_str());
    if (copy.gid == -1) copy.gid = USER_GID_DEFAULT;
    if (copy.uid == -1) copy.uid = storedUid;
    if (VEXAUserDBSet(set, oldKey, cbOldKey, &copy) != 0) return -1;
    oldKeys->insert(oldKey);
    entry->uid = user->uid = copy.uid;
    entry->gid = user->gid = copy.gid;
    return 0;
}

int UserSetNew(VEXAUSERDB *set, VEXAUSER *user, Entry *entry) {
    char key[kUserKeySize + 1];
    const int cbKey = UpperKey(user->szName, key, sizeof(key));
    if (cbKey < 0) {
        ACC_LOG(LOG_NOTICE, "pUser->szName[%s] is BAD.", user->szName);
        return -1;
    }
    const int exists = Exists(set, key, cbKey);
    if (exists < 0) return -1;
    if (exists == 1) {
        ACC_LOG(LOG_NOTICE, "pUser->szName[%s] is EXIST.", user->szName);
        return ACC_FAIL(ERR_USER_EXISTS);
    }
    VEXAUSER copy = *user;
    if (copy.gid == -1) copy.gid = USER_GID_DEFAULT;
    const bool allocate = copy.uid == -1;
    if (allocate) {
        copy.uid = VEXAUserGetFreeUid(set);
        if (copy.uid < 0) {
            ACC_LOG(LOG_ERR, "VEXAUserGetFreeUid failed. VexaErr=[0x%04X]", VLIBErrGet());
            return -1;
        }
    }
    if (VEXAUserDBSet(set, nullptr, 0, &copy) != 0) return -1;
    if (allocate) {
        if (VEXABDbDelete(set->pPWDUID, BDB_KEY_CURRENT_UID, BDB_KEY_CURRENT_ID_LEN) != 0 &&
            VLIBErrGet() != ERR_NOT_FOUND) {
            return ACC_FAIL(ERR_RECORD_DELETE_FAILED);
        }
        if (SetInt32(set->pPWDUID, BDB_KEY_CURRENT_UID, BDB_KEY_CURRENT_ID_LEN, copy.uid) != 0) {
            return ACC_FAIL(ERR_RECORD_WRITE_FAILED);
        }
    }
    entry->uid = user->uid = copy.uid;
    entry->gid = user->gid = copy.gid;
    return 0;
}

// The share and group caches rebuilt now, if they must be, while every old
// name still exists: a rebuild keeps only existing names, so one made after
// the renames would drop the renamed users from the lists.
void RefreshShareAndGroupCaches() {
    if (VEXABDb *shares = VEXAShareDBOpen()) VEXAShareDBClose(shares);
    if (VEXAGROUPDB *groups = VEXAGroupDBOpen()) VEXAGroupDBClose(groups);
}

// Reads a whole file; false when it cannot be read.
bool ReadWhole(const char *path, std::string *text) {
    const vexa::UniqueFile file(std::fopen(path, "re"));
    if (!file) return false;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) text->append(buffer, n);
    return std::ferror(file.get()) == 0;
}

// Writes text over a file (truncating it) and syncs it.
bool WriteWhole(const char *path, const std::string &text) {
    const vexa::UniqueFd fd(open(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd.get()) == 0;
}

void ReplaceAll(std::string *text, const std::string &from, const std::string &to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

// The AFP server's guest login module follows the guest account: with a
// password the guest module is swapped for the one that refuses guests.
int SDKISetGuestAfpd(bool hasPassword) {
    if (access(SZF_AFPD_CONF, F_OK) != 0) {
        ACC_LOG(LOG_ERR, "%s not found!", SZF_AFPD_CONF);
        return ACC_FAIL(ERR_REQUIRED_FILE_MISSING);
    }
    if (VLIBProcExec("/bin/cp", "-Rf", SZF_AFPD_CONF, kAfpdTmp, nullptr) != 0) {
        ACC_LOG(LOG_ERR, "/bin/cp -Rf %s %s failed!", SZF_AFPD_CONF, kAfpdTmp);
        unlink(kAfpdTmp);
        return ACC_FAIL(ERR_EXEC_FAILED);
    }
    std::string text;
    if (!ReadWhole(kAfpdTmp, &text)) {
        unlink(kAfpdTmp);
        return ACC_FAIL(ERR_READ_FAILED);
    }
    bool hasList = false;
    for (std::string_view rest(text); !rest.empty();) {
        const size_t end = rest.find('\n');
        if (rest.substr(0, end).find("-uamlist") != std::string_view::npos) hasList = true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (!hasList) {
        unlink(kAfpdTmp);
        return 0;
    }
    if (hasPassword) {
        ReplaceAll(&text, "uams_guest.so", "uams_noguest.so");
    } else {
        ReplaceAll(&text, "uams_noguest.so", "uams_guest.so");
    }
    if (!WriteWhole(kAfpdTmp, text)) {
        unlink(kAfpdTmp);
        return ACC_FAIL(ERR_WRITE_FAILED);
    }
    if (rename(kAfpdTmp, SZF_AFPD_CONF) != 0) {
        unlink(kAfpdTmp);
        return ACC_FAIL(ERR_RENAME_FAILED);
    }
    return 0;
}

bool IsBackupServerName(const char *name) {
    return name && (strcasecmp(name, "root") == 0 || strcasecmp(name, "admin") == 0 || strcasecmp(name, "rsync") == 0);
}

const char *ServerName(const char *name) { return strcasecmp(name, "admin") == 0 ? "root" : name; }

// The network-backup server credential of a password: its backup crypt,
// "|", and its scrambled form in Base64. The password never reaches a log.
int MakeCredential(const char *passwd, std::string *credential) {
    char crypted[kCredentialSize];
    if (VEXANetBkpCryptPass(passwd, crypted, sizeof(crypted)) < 0) return -1;
    const size_t length = std::strlen(passwd);
    std::string scrambled(length + 1, '\0');
    if (VEXAStrCrypt(passwd, scrambled.data(), static_cast<int>(scrambled.size())) != 0) return -1;
    // The encoder's result is its own buffer, valid until its next call.
    const char *encoded = SzBase64EncodeOneLine(reinterpret_cast<const unsigned char *>(scrambled.data()),
                                                static_cast<int>(length));
    if (!encoded) {
        ACC_LOG(LOG_ERR, "SzBase64EncodeOneLine() failed!");
        return -1;
    }
    *credential = std::string(crypted) + "|" + encoded;
    return 0;
}

// The network-backup server credential of an entry's password, as the
// call computes it before its record is written: a new credential, or the
// one stored for the old name when a special account keeps its password.
// Empty when the entry does not touch a server account.
int EntryCredential(const RenameEntry &entry, const char *passwd, std::string *credential) {
    credential->clear();
    if (!passwd) return 0;
    const char *oldName = entry.isNew ? nullptr : entry.oldName.c_str();
    const bool oldSpecial = IsBackupServerName(oldName);
    if (!IsBackupServerName(entry.newName.c_str())) return 0;
    if (!oldSpecial || VEXAUserIsPasswdMD5Encrypt(passwd) != 1) return MakeCredential(passwd, credential);
    char stored[kCredentialSize];
    if (VEXANetBackupGetServerPasswd(oldName, stored, sizeof(stored)) != 0) return -1;
    *credential = stored;
    return 0;
}

// The rsync server's accounts and the mail group follow the accounts
// "root", "admin" and "rsync". Run again, each change finds itself done.
int NetBackupAuthUserSet(const RenameEntry &entry) {
    const char *oldName = entry.isNew ? nullptr : entry.oldName.c_str();
    const char *newName = entry.newName.c_str();
    const bool oldSpecial = IsBackupServerName(oldName);
    const bool newSpecial = IsBackupServerName(newName);
    if (!oldSpecial && !newSpecial) return 0;
    const std::string &credential = entry.credential;
    if (newSpecial && credential.empty()) return -1; // its credential could not be made
    if (newSpecial && !oldSpecial) {
        if (VEXASmmspGroupSet(nullptr, newName, SMMSP_OP_ADD) != 0) {
            ACC_LOG(LOG_ERR, "VEXASmmspGroupSet() add [%s] failed!! vexaerr=0x%04X", newName, VLIBErrGet());
            return -1;
        }
        if (VEXANetBackupSetServerPasswd(nullptr, newName, credential.c_str(), NETBKP_ACCOUNT_ADD) != 0) {
            ACC_LOG(LOG_ERR, "VEXANetBackupSetServerPasswd() failed");
            return -1;
        }
    } else if (oldSpecial && !newSpecial) {
        // The group members were renamed already: the account leaves the
        // mail group under its new name.
        if (VEXASmmspGroupSet(newName, nullptr, SMMSP_OP_REMOVE) != 0) {
            ACC_LOG(LOG_ERR, "VEXASmmspGroupSet() delete [%s] failed!! vexaerr=0x%04X", oldName, VLIBErrGet());
            return -1;
        }
        if (VEXANetBackupSetServerPasswd(oldName, nullptr, nullptr, NETBKP_ACCOUNT_DELETE) != 0) {
            ACC_LOG(LOG_ERR, "VEXANetBackupSetServerPasswd() failed");
            return -1;
        }
    } else {
        if (std::strcmp(oldName, newName) != 0 && VEXASmmspGroupSet(oldName, newName, SMMSP_OP_RENAME) != 0) {
            ACC_LOG(LOG_ERR, "VEXASmmspGroupSet() modify [%s] failed!! vexaerr=0x%04X", newName, VLIBErrGet());
            return -1;
        }
        if (VEXANetBackupSetServerPasswd(ServerName(oldName), ServerName(newName), credential.c_str(),
                                         NETBKP_ACCOUNT_MODIFY) != 0) {
            ACC_LOG(LOG_ERR, "VEXANetBackupSetServerPasswd() failed");
            return -1;
        }
    }
    return 0;
}

// A user's folder in the "homes" share; false for a name that does not
// name a folder of its own there.
bool HomeFolder(const std::string &homes, const std::string &name, std::string *path) {
    if (name == "." || name == "..") return false;
    *path = homes + "/" + name;
    return true;
}

bool PathExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether an entry renames its account (old and new names differ byte for
// byte).
bool IsRename(const RenameEntry &entry) { return !entry.isNew && entry.oldName != entry.newName; }

// Moves renamed users' folders and makes new users' folders in the share
// "homes", when there is one. The move is a rename: the names reach no
// command line. A folder moves only while the old one exists and the new
// one does not, so the step can run again; a folder whose new name is
// still taken by another folder of the call waits until that one moved
// (chained renames).
void HomeFoldersSet(const std::vector<RenameEntry> &entries) {
    VEXASHARE *share = nullptr;
    if (VEXAShareGet("homes", &share) != 0) {
        std::free(share);
        return;
    }
    const std::string homes = share->szPath;
    std::free(share);
    struct Move {
        std::string from, to;
    };
    std::vector<Move> moves;
    for (const RenameEntry &entry : entries) {
        std::string newPath, oldPath;
        if (!HomeFolder(homes, entry.newName, &newPath) || !IsRename(entry)) continue;
        if (!HomeFolder(homes, entry.oldName, &oldPath)) {
            ACC_LOG(LOG_ERR, "cmd failed:%s.", ("mv '" + oldPath + "' '" + newPath + "'").c_str());
            continue;
        }
        moves.push_back({oldPath, newPath});
    }
    for (bool moved = true; moved && !moves.empty();) {
        moved = false;
        for (auto move = moves.begin(); move != moves.end();) {
            if (!PathExists(move->from)) {
                move = moves.erase(move); // moved already
            } else if (PathExists(move->to)) {
                ++move; // waits for the folder under its new name to move
            } else {
                if (rename(move->from.c_str(), move->to.c_str()) != 0) {
                    ACC_LOG(LOG_ERR, "cmd failed:%s.", ("mv '" + move->from + "' '" + move->to + "'").c_str());
                }
                move = moves.erase(move);
                moved = true;
            }
        }
    }
    for (const Move &move : moves) {
        ACC_LOG(LOG_ERR, "cmd failed:%s.", ("mv '" + move.from + "' '" + move.to + "'").c_str());
    }
    // The moves and new folders are in place for good before the call's
    // record goes.
    const auto syncHomes = [&homes] { SyncFolderOf(homes + "/."); };
    for (const RenameEntry &entry : entries) {
        std::string newPath;
        if (!entry.isNew || !HomeFolder(homes, entry.newName, &newPath)) continue;
        if (mkdir(newPath.c_str(), 0755) != 0 && errno != EEXIST) {
            ACC_LOG(LOG_ERR, "mkdir user home folder failed. errno:%d, message:%m", errno);
            syncHomes();
            return;
        }
        // The share is writable by its users: the folder is given away
        // only as a folder, never through a link another user put there.
        const int folder = open(newPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (folder < 0) {
            ACC_LOG(LOG_ERR, "open user home folder %s failed. errno:%d, message:%m", newPath.c_str(), errno);
            continue;
        }
        if (fchown(folder, static_cast<uid_t>(entry.uid), static_cast<gid_t>(entry.gid)) != 0) {
            ACC_LOG(LOG_ERR, "chown user home folder failed.");
        }
        close(folder);
    }
    syncHomes();
}

// Renamed users keep their place in the FTP chroot list: one rewrite
// applies all renames of the call at once (alice to alicia and carol to
// alice leave both confined), the new names after the names that stay.
// The list compares names ignoring case: a change of letter case alone
// keeps the entry as it is.
int FtpChrootRename(const std::vector<RenameEntry> &entries) {
    ListPtr chroot(PslVLIBSzListAlloc(0), VLIBSzListFree);
    ListPtr newNames(PslVLIBSzListAlloc(0), VLIBSzListFree);
    if (!chroot || !newNames) {
        ACC_LOG(LOG_ERR, "Failed to malloc list.");
        return ACC_FAIL(ERR_OUT_OF_MEMORY);
    }
    SzList *list = chroot.release();
    const int enumerated = VEXAFTPEnumChrootUser(&list);
    chroot.reset(list);
    if (enumerated < 0) {
        ACC_LOG(LOG_ERR, "VEXAFTPEnumChrootUser failed!! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    std::vector<const RenameEntry *> renames;
    for (const RenameEntry &entry : entries) {
        if (!IsRename(entry) || VLIBSzListCaseFind(chroot.get(), entry.oldName.c_str()) < 0) continue;
        if (VLIBUnicodeUTF8StrCaseCmp(entry.oldName.c_str(), entry.newName.c_str()) == 0) continue;
        renames.push_back(&entry);
        SzList *grown = newNames.release();
        const int pushed = VLIBSzListPush(&grown, entry.newName.c_str());
        newNames.reset(grown);
        if (pushed < 0) {
            ACC_LOG(LOG_ERR, "VLIBSzListPush failed!! vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
    }
    if (renames.empty()) return 0;
    const vexa::UniqueFile in(std::fopen(SZF_FTP_CHROOT, "re"));
    struct stat st {};
    if (!in || fstat(fileno(in.get()), &st) != 0) {
        ACC_LOG(LOG_ERR, "VEXAFTPEnumChrootUser failed!! vexaerr=0x%04X", ERR_OPEN_FAILED);
        return ACC_FAIL(ERR_OPEN_FAILED);
    }
    SzList *added = newNames.get();
    const auto keep = [&renames, added](const std::string &name) {
        for (const RenameEntry *entry : renames) {
            if (VLIBUnicodeUTF8StrCaseCmp(entry->oldName.c_str(), name.c_str()) == 0) return false;
        }
        // A name that stays is not added again.
        for (int i = 0; i < added->nItem; ++i) {
            const char *item = SzVLIBSzListGet(added, i);
            if (item && VLIBUnicodeUTF8StrCaseCmp(item, name.c_str()) == 0) SzVLIBSzListRemove(added, i--);
        }
        return true;
    };
    if (const int code = vexa::RewriteChrootList(in.get(), st.st_mode, keep, added)) {
        VEXA_ERR(code);
        ACC_LOG(LOG_ERR, "VEXAFTPAddChrootUser failed!! vexaerr=0x%04X", code);
        return -1;
    }
    return 0;
}

void WakeScheduler() {
    char value[16] = "";
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO_DEFS, "support_download", value, sizeof(value), 0) <= 0 ||
        strcasecmp(value, "yes") != 0) {
        return;
    }
    if (VEXAFetchoraSignalScheduler(kSchedulerSignal) != 0) {
        VLIBSyslog(LOG_ERR, "%s (%d)Failed to signal scheduled.", VEXA_MODULE, __LINE__);
    }
}

// Whether a step of the record has anything to do.
bool StepHasWork(int step, const std::vector<RenameEntry> &entries) {
    for (const RenameEntry &entry : entries) {
        switch (step) {
        case kRenameStepShares:
        case kRenameStepGroups:
        case kRenameStepFtp:
            if (IsRename(entry)) return true;
            break;
        case kRenameStepServices:
            if (entry.newName == "guest" ||
                (entry.password != RenameEntry::Password::kNone &&
                 (IsBackupServerName(entry.isNew ? nullptr : entry.oldName.c_str()) ||
                  IsBackupServerName(entry.newName.c_str())))) {
                return true;
            }
            break;
        default: return true; // home folders
        }
    }
    return false;
}

// The rename map of the entries: upper-cased old name to new name, for
// each entry whose names differ byte for byte.
HashPtr RenameMap(const std::vector<RenameEntry> &entries) {
    HashPtr renames(PslVLIBSzHashAlloc(0), VLIBSzHashFree);
    if (!renames) return renames;
    char oldKey[kUserKeySize + 1];
    for (const RenameEntry &entry : entries) {
        if (!IsRename(entry)) continue;
        SzHash *map = renames.release();
        const int put = UpperKey(entry.oldName.c_str(), oldKey, sizeof(oldKey)) < 0
                            ? -1
                            : VLIBSzHashSetValue(&map, oldKey, entry.newName.c_str());
        renames.reset(map);
        if (put < 0) {
            ACC_LOG(LOG_ERR, "rename map [%s] failed. vexaerr=0x%04X", entry.oldName.c_str(), VLIBErrGet());
        }
    }
    return renames;
}

// One step of the propagation. Only the FTP step decides the result.
int RunStep(int step, const RenameRecord &record, const SzHash *renames) {
    switch (step) {
    case kRenameStepShares:
        if (VEXAUserModifySmbConf(renames) != 0) {
            ACC_LOG(LOG_ERR, "VEXAUserModifySmbConf failed. vexaerr=0x%04X", VLIBErrGet());
        }
        return 0;
    case kRenameStepGroups:
        if (VEXAUserModifyGroup(renames) != 0) {
            ACC_LOG(LOG_ERR, "VEXAUserModifyGroup failed. vexaerr=0x%04X", VLIBErrGet());
        }
        return 0;
    case kRenameStepServices:
        for (const RenameEntry &entry : record.entries) {
            if (entry.newName == "guest" && SDKISetGuestAfpd(entry.password == RenameEntry::Password::kGiven) != 0) {
                ACC_LOG(LOG_ERR, "SDKISetGuestAfpd failed. vexaerr=0x%04X", VLIBErrGet());
            }
            if (entry.password != RenameEntry::Password::kNone && NetBackupAuthUserSet(entry) != 0) {
                ACC_LOG(LOG_ERR, "NetBackupAuthUserSet [%s] failed. vexaerr=0x%04X", entry.newName.c_str(),
                        VLIBErrGet());
            }
        }
        return 0;
    case kRenameStepHomes: HomeFoldersSet(record.entries); return 0;
    default: return FtpChrootRename(record.entries);
    }
}

// Runs the steps of a record, then removes the record (with recorded). A
// step that replaces a file is done already when the file is no longer
// the one the record names; the others find their own work done. The
// result is the FTP step's.
int RunSteps(const RenameRecord &record, bool recorded) {
    const Propagating propagating;
    HashPtr renames = RenameMap(record.entries);
    if (!renames) return -1;
    int result = 0;
    for (int step = 1; step <= kRenameSteps; ++step) {
        if (!StepHasWork(step, record.entries)) continue;
        const char *file = RenameStepFile(step);
        bool done = false;
        for (const auto &[at, identity] : record.files) {
            done = done || (at == step && file && identity.text != IdentityOf(file).text);
        }
        if (!done && RunStep(step, record, renames.get()) != 0) result = -1;
    }
    if (!recorded) return result;
    // What the steps changed is in place for good before the record goes:
    // the share, AFP and FTP files, the rsync files, the home folders.
    for (const char *file : {SZF_SMB_CONF, SZF_RSYNCD_SECRETS}) {
        if (SyncFolderOf(file) != 0) ACC_LOG(LOG_ERR, "fsync() failed!! errno=%d/%m", errno);
    }
    if (unlink(kRenameRecord) != 0 ? errno != ENOENT : SyncFolderOf(kRenameRecord) != 0) {
        ACC_LOG(LOG_ERR, "remove %s file failed!", kRenameRecord);
    }
    return result;
}

// Whether an entry's texts fit the record's lines.
bool Recordable(const RenameEntry &entry) {
    for (const std::string *text : {&entry.oldName, &entry.newName, &entry.credential}) {
        if (text->find_first_of("\t\n") != std::string::npos) return false;
    }
    return true;
}

// Steps 3 to 10 of a call, under the locks: the entries, the dump (with
// the rename record) and the propagation. 0 when the call succeeds.
int SetEntries(const char *const *oldNames, VEXAUSER *const *ppUser, int n) {
    // Only a rename reaches the share and group lists.
    for (int i = 0; i < n; ++i) {
        if (ppUser[i] && oldNames[i]) {
            RefreshShareAndGroupCaches();
            break;
        }
    }
    UserSetPtr set(VEXAUserDBOpen());
    if (!set) return ACC_FAIL(OpenFailedCode());
    if (!HoldsSecrets(set.get())) return ACC_FAIL(ERR_PERMISSION_DENIED);

    std::vector<Entry> entries(static_cast<size_t>(n));
    std::set<std::string> oldKeys;
    int written = 0;
    for (int i = 0; i < n; ++i) {
        VEXAUSER *user = ppUser[i];
        if (!user) continue;
        Entry &entry = entries[static_cast<size_t>(i)];
        if (!user->szName) {
            VEXA_ERR(ERR_BAD_PARAMETERS);
            continue;
        }
        entry.oldName = oldNames[i];
        entry.newName = user->szName;
        entry.passwd = user->szPasswd;
        if (entry.oldName) {
            if (UserSetUpdate(set.get(), entry.oldName, user, &oldKeys, &entry) != 0) {
                ACC_LOG(LOG_NOTICE, "UserSetUpdate() failed. vexaerr=0x%04X", VLIBErrGet());
                continue;
            }
        } else if (UserSetNew(set.get(), user, &entry) != 0) {
            ACC_LOG(LOG_NOTICE, "UserSetNew() failed. vexaerr=0x%04X", VLIBErrGet());
            continue;
        }
        entry.written = true;
        ++written;
    }
    // The error of the last failed entry stays the call's error.
    const int entryError = VLIBErrGet();
    WakeScheduler();
    if (written == 0) return ACC_FAIL(entryError != 0 ? entryError : ERR_BAD_PARAMETERS);

    // What the propagation has to do, written with the flat files.
    RenameRecord record;
    for (int step = 1; step <= kRenameSteps; ++step) {
        if (const char *file = RenameStepFile(step)) record.files.emplace_back(step, IdentityOf(file));
    }
    bool recorded = true;
    for (const Entry &entry : entries) {
        if (!entry.written) continue;
        RenameEntry kept;
        kept.isNew = !entry.oldName;
        kept.oldName = entry.oldName ? entry.oldName : "";
        kept.newName = entry.newName;
        kept.uid = entry.uid;
        kept.gid = entry.gid;
        kept.password = !entry.passwd   ? RenameEntry::Password::kNone
                        : *entry.passwd ? RenameEntry::Password::kGiven
                                        : RenameEntry::Password::kEmpty;
        if (EntryCredential(kept, entry.passwd, &kept.credential) != 0) {
            ACC_LOG(LOG_ERR, "NetBackupAuthUserSet [%s] failed. vexaerr=0x%04X", kept.newName.c_str(), VLIBErrGet());
        }
        recorded = recorded && Recordable(kept);
        record.entries.push_back(std::move(kept));
    }
    const std::string text = RenameRecordText(record);
    if (UserDBDumpWith(set.get(), recorded ? &text : nullptr) != 0) {
        ACC_LOG(LOG_ERR, "VEXAUserDBDump failed. vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    set.reset();
    return RunSteps(record, recorded);
}

} // namespace

namespace vexa::account {

int CompletePendingRenames() {
    if (gPropagating || !MayBuildCaches()) return 0;
    // Cut dumps first: the user dump's record may be what puts the rename
    // record in place, and the group step is judged by the group file as
    // its own dump left it.
    if (RecoverUserFiles() < 0 || RecoverGroupFiles() < 0) return -1;
    struct stat st;
    if (lstat(kRenameRecord, &st) != 0) return 0; // the usual case
    std::string text;
    const int read = ReadRecord(kRenameRecord, &text);
    if (read <= 0) return read;
    RenameRecord record;
    if (!ParseRenameRecord(text, &record)) {
        ACC_LOG(LOG_ERR, "%s format error, left alone.", kRenameRecord);
        return ACC_FAIL(ERR_BAD_FORMAT);
    }
    ACC_LOG(LOG_NOTICE, "completing the account changes of %s.", kRenameRecord);
    RunSteps(record, true);
    return 0;
}

} // namespace vexa::account

extern "C" int VEXAUserSetList(const char *const *oldNames, VEXAUSER *const *ppUser, int n) try {
    if (!oldNames || !ppUser || n < 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (n == 0) return 0;
    // Only root changes the caches (and the files they hold).
    if (!MayBuildCaches()) return ACC_FAIL(ERR_PERMISSION_DENIED);
    if (VLIBFileLock(kLocks | LOCK_EXCLUSIVE_NB, kLockSeconds) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    try {
        // A call cut before is completed first (account_journal.h).
        if (CompletePendingRenames() != 0) {
            ACC_LOG(LOG_ERR, "completing %s failed. vexaerr=0x%04X", kRenameRecord, VLIBErrGet());
        }
        result = SetEntries(oldNames, ppUser, n);
    } catch (const std::bad_alloc &) {
        result = ACC_FAIL(ERR_OUT_OF_MEMORY);
    }
    if (VLIBFileUnlock(kLocks) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result == 0 ? 0 : -1;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}

extern "C" int VEXAUserSet(const char *oldName, VEXAUSER *pUser) try {
    if (!pUser) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const char *const oldNames[] = {oldName};
    VEXAUSER *const users[] = {pUser};
    return VEXAUserSetList(oldNames, users, 1);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
