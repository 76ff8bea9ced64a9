// Creating, updating and renaming local accounts, and carrying each rename
// and new account into the rest of the appliance: share lists, group
// members, the AFP guest module, the network-backup server accounts and
// the mail group, home folders and the FTP chroot list. One call holds the
// password, group and Samba locks throughout.
#define VEXA_MODULE "user_set"
#include "account/account_internal.h"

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

// The rsync server's accounts and the mail group follow the accounts
// "root", "admin" and "rsync".
int NetBackupAuthUserSet(const Entry &entry) {
    const char *oldName = entry.oldName;
    const char *newName = entry.newName.c_str();
    const bool oldSpecial = IsBackupServerName(oldName);
    const bool newSpecial = IsBackupServerName(newName);
    if (!oldSpecial && !newSpecial) return 0;
    std::string credential;
    if (newSpecial) {
        if (!oldSpecial || VEXAUserIsPasswdMD5Encrypt(entry.passwd) != 1) {
            if (MakeCredential(entry.passwd, &credential) != 0) return -1;
        } else {
            char stored[kCredentialSize];
            if (VEXANetBackupGetServerPasswd(oldName, stored, sizeof(stored)) != 0) return -1;
            credential = stored;
        }
    }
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
        if (VEXASmmspGroupSet(oldName, nullptr, SMMSP_OP_REMOVE) != 0) {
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

// Moves renamed users' folders and makes new users' folders in the share
// "homes", when there is one. The move is a rename: the names reach no
// command line.
void HomeFoldersSet(const std::vector<Entry> &entries) {
    VEXASHARE *share = nullptr;
    if (VEXAShareGet("homes", &share) != 0) {
        std::free(share);
        return;
    }
    const std::string homes = share->szPath;
    std::free(share);
    for (const Entry &entry : entries) {
        if (!entry.written) continue;
        std::string newPath, oldPath;
        if (!HomeFolder(homes, entry.newName, &newPath)) continue;
        if (entry.oldName) {
            if (std::strcmp(entry.oldName, entry.newName.c_str()) == 0) continue;
            if (!HomeFolder(homes, entry.oldName, &oldPath) || rename(oldPath.c_str(), newPath.c_str()) != 0) {
                const std::string command = "mv '" + oldPath + "' '" + newPath + "'";
                ACC_LOG(LOG_ERR, "cmd failed:%s.", command.c_str());
            }
            continue;
        }
        if (mkdir(newPath.c_str(), 0755) != 0 && errno != EEXIST) {
            ACC_LOG(LOG_ERR, "mkdir user home folder failed. errno:%d, message:%m", errno);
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
}

// Renamed users keep their place in the FTP chroot list. The new names
// are added before the old ones are removed, so that a call cut short
// between the two rewrites never leaves a renamed user unconfined. The
// list compares names ignoring case: a change of letter case alone keeps
// the entry as it is.
int FtpChrootRename(const std::vector<Entry> &entries) {
    ListPtr chroot(PslVLIBSzListAlloc(0), VLIBSzListFree);
    ListPtr oldNames(PslVLIBSzListAlloc(0), VLIBSzListFree);
    ListPtr newNames(PslVLIBSzListAlloc(0), VLIBSzListFree);
    if (!chroot || !oldNames || !newNames) {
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
    for (const Entry &entry : entries) {
        if (!entry.written || !entry.oldName || std::strcmp(entry.oldName, entry.newName.c_str()) == 0) continue;
        if (VLIBSzListCaseFind(chroot.get(), entry.oldName) < 0) continue;
        if (VLIBUnicodeUTF8StrCaseCmp(entry.oldName, entry.newName.c_str()) == 0) continue;
        for (auto [names, name] : {std::pair{&oldNames, entry.oldName}, std::pair{&newNames, entry.newName.c_str()}}) {
            SzList *grown = names->release();
            const int pushed = VLIBSzListPush(&grown, name);
            names->reset(grown);
            if (pushed < 0) {
                ACC_LOG(LOG_ERR, "VLIBSzListPush failed!! vexaerr=0x%04X", VLIBErrGet());
                return -1;
            }
        }
    }
    if (oldNames->nItem == 0 || newNames->nItem == 0) return 0;
    if (VEXAFTPAddChrootUser(newNames.get()) != 0) {
        ACC_LOG(LOG_ERR, "VEXAFTPAddChrootUser failed!! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (VEXAFTPDeleteChrootUser(oldNames.get()) != 0) {
        ACC_LOG(LOG_ERR, "VEXAFTPDeleteChrootUser failed!! vexaerr=0x%04X", VLIBErrGet());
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

// Steps 3 to 10 of a call, under the locks: the entries, the dump and the
// propagation. 0 when the call succeeds.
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
    HashPtr renames(PslVLIBSzHashAlloc(0), VLIBSzHashFree);
    if (!renames) return -1;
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
            // Only a written rename reaches the lists; an old name given
            // byte for byte as the new one is no rename.
            if (std::strcmp(entry.oldName, user->szName) != 0) {
                char oldKey[kUserKeySize + 1];
                SzHash *map = renames.release();
                const int put = UpperKey(entry.oldName, oldKey, sizeof(oldKey)) < 0
                                    ? -1
                                    : VLIBSzHashSetValue(&map, oldKey, user->szName);
                renames.reset(map);
                if (put < 0) {
                    ACC_LOG(LOG_ERR, "rename map [%s] failed. vexaerr=0x%04X", entry.oldName, VLIBErrGet());
                }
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
    if (VEXAUserDBDump(set.get()) != 0) {
        ACC_LOG(LOG_ERR, "VEXAUserDBDump failed. vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    set.reset();

    if (renames->nEntry > 0) {
        if (VEXAUserModifySmbConf(renames.get()) != 0) {
            ACC_LOG(LOG_ERR, "VEXAUserModifySmbConf failed. vexaerr=0x%04X", VLIBErrGet());
        }
        if (VEXAUserModifyGroup(renames.get()) != 0) {
            ACC_LOG(LOG_ERR, "VEXAUserModifyGroup failed. vexaerr=0x%04X", VLIBErrGet());
        }
    }
    for (const Entry &entry : entries) {
        if (!entry.written) continue;
        if (entry.newName == "guest" && SDKISetGuestAfpd(entry.passwd && *entry.passwd) != 0) {
            ACC_LOG(LOG_ERR, "SDKISetGuestAfpd failed. vexaerr=0x%04X", VLIBErrGet());
        }
        if (entry.passwd && NetBackupAuthUserSet(entry) != 0) {
            ACC_LOG(LOG_ERR, "NetBackupAuthUserSet [%s] failed. vexaerr=0x%04X", entry.newName.c_str(),
                    VLIBErrGet());
        }
    }
    HomeFoldersSet(entries);
    return FtpChrootRename(entries);
}

} // namespace

extern "C" int VEXAUserSetList(const char *const *oldNames, VEXAUSER *const *ppUser, int n) try {
    if (!oldNames || !ppUser || n < 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (n == 0) return 0;
    // Only root changes the caches (and the files they hold).
    if (!MayBuildCaches()) return ACC_FAIL(ERR_PERMISSION_DENIED);
    if (VLIBFileLock(kLocks | LOCK_EXCLUSIVE_NB, kLockSeconds) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    try {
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
