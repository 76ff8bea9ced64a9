// Adding, changing and removing an rsync server account: its name in the
// "auth users" line of the daemon's configuration and its credential line.
// The daemon is stopped before the first change and started again only
// when every change succeeded.
#define VEXA_MODULE "netbkp_set_server_passwd"
#include "backup_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexa::backup;

namespace {

constexpr const char *kFunction = "VEXANetBackupSetServerPasswd";
constexpr const char *kAuthStep = "NetBackupSetAuthUser";
constexpr const char *kSecretsStep = "NetBackupSetRsyncdSecrets";
constexpr const char *kAuthUsers = "auth users";
constexpr const char *kAuthPattern = "auth users =";
constexpr const char *kSecretsFileLine = "secrets file = " SZF_RSYNCD_SECRETS;
constexpr unsigned kStartDelaySeconds = 2;
constexpr uid_t kSecretsOwner = 0;
constexpr gid_t kSecretsGroup = 25;
constexpr mode_t kSecretsMode = 0640;

// A name that can stand in the account list and begin a credential line.
bool IsAccountName(const char *name) {
    return name && *name && std::strpbrk(name, ",:\n\r") == nullptr;
}

// A credential that fits on its line.
bool IsCredential(const char *credential) {
    return credential && *credential && std::strpbrk(credential, "\n\r") == nullptr;
}

bool ArgumentsFit(const char *oldName, const char *newName, const char *credential, int operation) {
    switch (operation) {
    case NETBKP_ACCOUNT_ADD:
        return (!oldName || IsAccountName(oldName)) && IsAccountName(newName) && IsCredential(credential);
    case NETBKP_ACCOUNT_MODIFY:
        return IsAccountName(oldName) && IsAccountName(newName) && IsCredential(credential);
    case NETBKP_ACCOUNT_DELETE:
        return IsAccountName(oldName);
    default:
        return false;
    }
}

// An "auth users" line that the list cannot be read from: the words
// "auth users" at its start without " =" after them.
bool IsMalformedAuthLine(std::string_view line) {
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    const std::string_view words(kAuthUsers);
    if (line.substr(0, words.size()) != words) return false;
    const std::string_view rest = line.substr(words.size());
    return rest.empty() || IsSpace(rest.front()) || rest.front() == '=';
}

// The first line of the daemon's configuration that holds the account
// list; found false when there is none. -1 (logged) when the file cannot
// be read or holds an "auth users" line without "=".
int ReadAuthLine(std::string *authLine, bool *found) {
    *found = false;
    const vexa::UniqueFile file(std::fopen(SZF_RSYNCD_CONF, "re"));
    int code = file ? 0 : ERR_OPEN_FAILED;
    if (file) {
        LineFile lines(file.get());
        std::string_view line;
        while (lines.Next(&line)) {
            if (IsCommentLine(line)) continue;
            if (line.find(kAuthPattern) != std::string_view::npos) {
                if (!*found) authLine->assign(line);
                *found = true;
            } else if (IsMalformedAuthLine(line)) {
                code = ERR_BAD_FORMAT;
            }
        }
        if (lines.Failed()) code = ERR_READ_FAILED;
    }
    if (code) {
        VEXA_ERR(code);
        VLIBSyslog(LOG_ERR, "%s %s(%d): VLIBFileGetLine(szStrFile=[%s], szKey=[auth users]) failed", VEXA_MODULE,
                   kAuthStep, __LINE__, SZF_RSYNCD_CONF);
        return -1;
    }
    return 0;
}

bool SameAccount(std::string_view item, const char *name) {
    item = TrimSpace(item);
    return item.size() == std::strlen(name) && strncasecmp(item.data(), name, item.size()) == 0;
}

// Index of the first item naming the account (ASCII case ignored), or -1.
long FindAccount(const std::vector<std::string> &items, const char *name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (SameAccount(items[i], name)) return static_cast<long>(i);
    }
    return -1;
}

// Puts the account change into the "auth users" line of the daemon's
// configuration.
int SetAuthUser(const char *oldName, const char *newName, int operation) {
    std::string authLine;
    bool found = false;
    if (ReadAuthLine(&authLine, &found) < 0) return -1;
    if (!found) {
        if (operation == NETBKP_ACCOUNT_DELETE) return 0;
        const std::string line = std::string(kAuthPattern) + " " + newName;
        if (VLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, line.c_str(), OP_ADD_AFTER) != 1) {
            VLIBSyslog(LOG_ERR, "%s %s(%d): VLIBFileAddLine(szStrFile=[%s], szLine=[%s]) failed", VEXA_MODULE,
                       kAuthStep, __LINE__, SZF_RSYNCD_CONF, line.c_str());
            return -1;
        }
        return 0;
    }

    // The list: the text after "auth users =", trimmed, split at ",".
    const size_t at = authLine.find(kAuthPattern);
    const std::string prefix = authLine.substr(0, at);
    std::string list = authLine.substr(at + std::strlen(kAuthPattern));
    if (VLIBStrTrimSpace(list.data(), nullptr) < 0) {
        VLIBSyslog(LOG_ERR, "%s %s(%d): VLIBStrTrimSpace(szInputStr=[%s]) failed", VEXA_MODULE, kAuthStep,
                   __LINE__, list.c_str());
        return -1;
    }
    list.resize(std::strlen(list.c_str()));
    std::vector<std::string> items;
    // An empty list holds no account (not one empty name).
    for (size_t start = 0; !list.empty();) {
        const size_t comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }

    switch (operation) {
    case NETBKP_ACCOUNT_ADD:
        if (FindAccount(items, newName) >= 0) return 0; // nothing to change
        items.emplace_back(newName);
        break;
    case NETBKP_ACCOUNT_MODIFY: {
        const long index = FindAccount(items, oldName);
        if (index < 0) {
            // Done already (a change completed again): listed once.
            if (FindAccount(items, newName) < 0) items.emplace_back(newName);
            break;
        }
        items[static_cast<size_t>(index)] = newName;
        // No other spelling of the old name keeps the old account in.
        for (size_t i = static_cast<size_t>(index) + 1; i < items.size();) {
            if (SameAccount(items[i], oldName)) items.erase(items.begin() + static_cast<long>(i));
            else ++i;
        }
        break;
    }
    default: {
        const size_t before = items.size();
        std::erase_if(items, [oldName](const std::string &item) { return SameAccount(item, oldName); });
        if (items.size() == before) {
            VLIBSyslog(LOG_ERR, "%s %s(%d): SzVLIBSzListRemove() failed!! szOldName=%s", VEXA_MODULE, kAuthStep,
                       __LINE__, oldName);
        }
        break;
    }
    }

    // "auth users = " and every item followed by ",", the last character
    // dropped (with no item, the blank after "=").
    std::string line = prefix + kAuthPattern + " ";
    for (const std::string &item : items) line.append(item).push_back(',');
    line.pop_back();
    if (VLIBFileSetLine(SZF_RSYNCD_CONF, kAuthPattern, line.c_str(), OP_FIND_ANY) != 1) {
        VLIBSyslog(LOG_ERR, "%s %s(%d): VLIBFileSetLine(szFile=[%s], szKey=[auth users]) failed", VEXA_MODULE,
                   kAuthStep, __LINE__, SZF_RSYNCD_CONF);
        return -1;
    }
    return 0;
}

// Makes the daemon's configuration name the secrets file.
int EnsureSecretsFileLine() {
    const vexa::UniqueFile file(std::fopen(SZF_RSYNCD_CONF, "re"));
    bool found = false;
    bool failed = !file;
    if (file) {
        LineFile lines(file.get());
        std::string_view line;
        while (!found && lines.Next(&line)) {
            found = !IsCommentLine(line) && line.find(kSecretsFileLine) != std::string_view::npos;
        }
        failed = lines.Failed();
    }
    if (failed) {
        VEXA_ERR(file ? ERR_READ_FAILED : ERR_OPEN_FAILED);
        VLIBSyslog(LOG_ERR, "%s %s(%d): VLIBFileGetLine(szFile=[%s], szKey=[%s]) failed", VEXA_MODULE, kAuthStep,
                   __LINE__, SZF_RSYNCD_CONF, kSecretsFileLine);
        return -1;
    }
    if (!found && VLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, kSecretsFileLine, OP_ADD_AFTER) != 1) {
        VLIBSyslog(LOG_ERR, "%s %s(%d): VLIBFileAddLine(szFile=[%s], szLine=[%s]) failed", VEXA_MODULE, kAuthStep,
                   __LINE__, SZF_RSYNCD_CONF, kSecretsFileLine);
        return -1;
    }
    return 0;
}

// Logs a failed write of the secrets file (errno as it was).
void LogWriteFailure(int line, int error) {
    errno = error;
    VLIBSyslog(LOG_ERR, "%s: %s(%d) - writing %s failed! error_code[%d]=[%m]", VEXA_MODULE, kSecretsStep, line,
               SZF_RSYNCD_SECRETS, error);
}

// A new secrets file holding one line: written beside it with its final
// owner and mode, then renamed into place.
int CreateSecrets(const std::string &line) {
    std::string temp = SZF_RSYNCD_SECRETS ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        const int error = errno;
        VEXA_ERR(ERR_OPEN_FAILED);
        errno = error;
        VLIBSyslog(LOG_ERR, "%s %s(%d): VEXAFOpen(%s, \"w\") failed! error_code[%d]=[%m]", VEXA_MODULE, kSecretsStep,
                   __LINE__, SZF_RSYNCD_SECRETS, error);
        return -1;
    }
    vexa::UniqueFd out(fd);
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(out.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    int code = 0;
    if (done != text.size() || fsync(out.get()) != 0 || fchown(out.get(), kSecretsOwner, kSecretsGroup) != 0 ||
        fchmod(out.get(), kSecretsMode) != 0 || close(out.release()) != 0) {
        code = ERR_WRITE_FAILED;
    } else if (rename(temp.c_str(), SZF_RSYNCD_SECRETS) != 0) {
        code = ERR_RENAME_FAILED;
    }
    if (code) {
        const int error = errno;
        out.reset();
        unlink(temp.c_str());
        VEXA_ERR(code);
        LogWriteFailure(__LINE__, error);
        return -1;
    }
    return 0;
}

// Puts the account change into the secrets file.
int SetRsyncdSecrets(const char *oldName, const char *newName, const char *credential, int operation) {
    if (operation == NETBKP_ACCOUNT_DELETE) return VEXANetBackupDelSecret(oldName) < 0 ? -1 : 0;
    const std::string line = std::string(newName) + ":" + credential;
    struct stat st;
    if (stat(SZF_RSYNCD_SECRETS, &st) != 0) {
        const int error = errno;
        if (error == ENOENT) return CreateSecrets(line);
        VEXA_ERR(ERR_STAT_FAILED);
        errno = error;
        VLIBSyslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]", VEXA_MODULE, kSecretsStep, __LINE__,
                   SZF_RSYNCD_SECRETS, error);
        return -1;
    }
    // The file is narrowed before the new credential goes in; its rewrite
    // keeps the owner and mode.
    if (chown(SZF_RSYNCD_SECRETS, kSecretsOwner, kSecretsGroup) != 0 || chmod(SZF_RSYNCD_SECRETS, kSecretsMode) != 0) {
        const int error = errno;
        VEXA_ERR(ERR_WRITE_FAILED);
        LogWriteFailure(__LINE__, error);
        return -1;
    }
    // The line replaced: the old name's, else one the new name has already
    // (an account keeps one credential line).
    const char *target = nullptr;
    for (const char *name : {oldName, newName}) {
        int code = 0;
        const int found = name ? FindSecret(name, nullptr, &code) : 0;
        if (found < 0) {
            VEXA_ERR(code);
            VLIBSyslog(LOG_ERR, "%s %s(%d):can not set %s's password", VEXA_MODULE, kSecretsStep, __LINE__, newName);
            return -1;
        }
        if (found > 0) {
            target = name;
            break;
        }
    }
    int replaced = 0;
    if (target) {
        const std::string prefix = std::string(target) + ":";
        replaced = VLIBFileSetLine(SZF_RSYNCD_SECRETS, prefix.c_str(), line.c_str(), OP_FIND_PREFIX);
        if (replaced < 0) {
            VLIBSyslog(LOG_ERR, "%s %s(%d):can not set %s's password", VEXA_MODULE, kSecretsStep, __LINE__, target);
            return -1;
        }
    }
    if (replaced == 0 && VLIBFileAddLine(SZF_RSYNCD_SECRETS, nullptr, line.c_str(), OP_ADD_AFTER) != 1) {
        VLIBSyslog(LOG_ERR, "%s %s(%d):can not add %s's password", VEXA_MODULE, kSecretsStep, __LINE__, newName);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" int VEXANetBackupSetServerPasswd(const char *oldName, const char *newName, const char *credential,
                                            int operation) try {
    if (!ArgumentsFit(oldName, newName, credential, operation)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        VLIBSyslog(LOG_ERR, "%s %s(%d) : bad parameters", VEXA_MODULE, kFunction, __LINE__);
        return -1;
    }
    oldName = RsyncAccountName(oldName);
    newName = RsyncAccountName(newName);

    if (VLIBProcExec(SZF_RSYNCD_SCRIPT, "stop", nullptr, nullptr, nullptr) != 0) {
        VLIBSyslog(LOG_ERR, "%s %s(%d): failed to stop S84rsyncd.sh.", VEXA_MODULE, kFunction, __LINE__);
    }
    // On any failure the daemon stays stopped.
    if (SetAuthUser(oldName, newName, operation) < 0 || EnsureSecretsFileLine() < 0 ||
        SetRsyncdSecrets(oldName, newName, credential, operation) < 0) {
        return -1;
    }
    for (unsigned left = kStartDelaySeconds; left > 0;) left = sleep(left);
    if (VLIBProcExec(SZF_RSYNCD_SCRIPT, "start", nullptr, nullptr, nullptr) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s): failed to start S84rsyncd.sh.", VEXA_MODULE, __LINE__, kFunction);
    }
    return 0;
} catch (const std::bad_alloc &) {
    return BKP_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return BKP_FAIL(ERR_FAILED);
}
