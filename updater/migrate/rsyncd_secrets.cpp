// The rsync server accounts of old firmware kept their second credential
// as plain text; the new firmware stores it Base64-encoded. The file is
// rewritten through "/etc/rsyncd.secrets.tmp", which is complete, synced
// and given the secrets file's mode and owner before it replaces it, so
// that a cut leaves either the old file or the new one.
#include "migrate/service_migration.h"
#include "updater.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kFunction = "CheckAndUpdateRsyncdSecrets";
constexpr const char *kSecrets = "/etc/rsyncd.secrets";
constexpr const char *kSecretsTmp = "/etc/rsyncd.secrets.tmp";
constexpr mode_t kSecretsMode = 0640;
constexpr uid_t kSecretsOwner = 0;
constexpr gid_t kSecretsGroup = 25;

// Logs a failure to open path with errno as it was.
void LogOpenFailure(int line, const char *path, int error) {
    errno = error;
    VLIBSyslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", "updater", kFunction, line, path, error);
}

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The line as it is stored after the migration, or "" when it is dropped.
// Credentials are secrets: the debug log tells their lengths only.
std::string MigratedLine(std::string text) {
    std::string trimmed(text.size() + 1, '\0');
    if (VLIBStrTrimSpace(text.data(), trimmed.data()) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%s):%d VLIBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]", "updater",
                   kFunction, __LINE__, text.c_str(), VLIBErrGet());
        return "";
    }
    trimmed.resize(std::strlen(trimmed.c_str()));
    const size_t bar = trimmed.find('|');
    if (bar == std::string::npos) return "";
    const std::string head = trimmed.substr(0, bar);
    const std::string credential = trimmed.substr(bar + 1);
    const int length = static_cast<int>(credential.size());
    VLIBSyslog(LOG_DEBUG, "%s (%s):%d szPtr len=%d", "updater", kFunction, __LINE__, length);

    std::string decoded(credential.size() + 1, '\0');
    int cbDecoded = static_cast<int>(decoded.size());
    if (VLIBBase64DecodeOneLine(credential.c_str(), length, reinterpret_cast<unsigned char *>(decoded.data()),
                                &cbDecoded) == 1) {
        VLIBSyslog(LOG_DEBUG, "%s (%s):%d szDecodePass len=%d", "updater", kFunction, __LINE__, cbDecoded);
        return head + "|" + credential + "\n";
    }
    const char *encoded =
        SzBase64EncodeOneLine(reinterpret_cast<const unsigned char *>(credential.c_str()), length + 1);
    if (!encoded) {
        VLIBSyslog(LOG_ERR, "%s (%s):%d SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [%s]", "updater",
                   kFunction, __LINE__, head.c_str());
        return "";
    }
    VLIBSyslog(LOG_DEBUG, "%s (%s):%d szEncodePass len=%d", "updater", kFunction, __LINE__,
               static_cast<int>(std::strlen(encoded)));
    return head + "|" + encoded + "\n";
}

// Writes every migrated line of input to the temporary file; false (logged)
// when it could not be written whole.
bool WriteMigrated(FILE *input, int output) {
    std::string out;
    char *line = nullptr;
    size_t cb = 0;
    ssize_t read;
    while ((read = getline(&line, &cb, input)) >= 0) out += MigratedLine(std::string(line, static_cast<size_t>(read)));
    std::free(line);
    const bool readOk = !std::ferror(input);
    size_t done = 0;
    while (readOk && done < out.size()) {
        const ssize_t written = write(output, out.data() + done, out.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    if (!readOk || done != out.size() || fsync(output) != 0) {
        const int error = errno;
        errno = error;
        VLIBSyslog(LOG_ERR, "%s (%s):%d write %s failed! errno=%d/%m", "updater", kFunction, __LINE__, kSecretsTmp,
                   error);
        return false;
    }
    return true;
}

} // namespace

extern "C" void CheckAndUpdateRsyncdSecrets(void) {
    const File input(std::fopen(kSecrets, "re"));
    if (!input) {
        LogOpenFailure(__LINE__, kSecrets, errno);
        return;
    }
    const int output = open(kSecretsTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kSecretsMode);
    if (output < 0) {
        LogOpenFailure(__LINE__, kSecretsTmp, errno);
        return;
    }
    // The temporary file holds secrets: readable by the daemon's group
    // alone from the start.
    const bool written = fchmod(output, kSecretsMode) == 0 && fchown(output, kSecretsOwner, kSecretsGroup) == 0 &&
                         WriteMigrated(input.get(), output);
    if (close(output) != 0 || !written) {
        unlink(kSecretsTmp);
        return;
    }
    if (rename(kSecretsTmp, kSecrets) != 0) {
        const int error = errno;
        errno = error;
        VLIBSyslog(LOG_WARNING, "%s (%s):%d rename %s file failed! errno=%d/%m", "updater", kFunction, __LINE__,
                   kSecretsTmp, error);
        unlink(kSecretsTmp);
        return;
    }
    chmod(kSecrets, kSecretsMode);
    if (chown(kSecrets, kSecretsOwner, kSecretsGroup) != 0) {
        // The temporary file had this owner already.
    }
}
