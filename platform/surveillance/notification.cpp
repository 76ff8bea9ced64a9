// Notification: loading and storing the notification settings file.
#include "notification.h"

#include "vexa.h"
#include "vexa/app_locks.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys of the settings file.
constexpr const char *kMethod = "method";
constexpr const char *kServer = "smtp_server";
constexpr const char *kPort = "smtp_port";
constexpr const char *kSsl = "ssl";
constexpr const char *kEmail = "email";
constexpr const char *kEmail2 = "email2";
constexpr const char *kAuth = "auth";
constexpr const char *kTestMail = "send_test_mail";
constexpr const char *kUser = "user";
constexpr const char *kPassword = "password";
// How long a save waits for another one.
constexpr int kLockSeconds = 10;

void TakeString(const Json::Value &root, const char *key, std::string *out) {
    if (root.isMember(key) && root[key].isString()) *out = root[key].asString();
}
void TakeBool(const Json::Value &root, const char *key, bool *out) {
    if (root.isMember(key) && root[key].isBool()) *out = root[key].asBool();
}
void TakeInt(const Json::Value &root, const char *key, int *out) {
    if (root.isMember(key) && root[key].isInt()) *out = root[key].asInt();
}

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The directory of the settings file, made when missing (owner only).
bool MakeDir(const char *path) {
    std::string dir;
    for (const char *p = path; *p; ++p) {
        if (*p == '/' && !dir.empty() && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
        dir.push_back(*p);
    }
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

Notification::Notification()
    : method_(NOTIFICATION_NONE), port_(25), ssl_(false), auth_(false), sendTestMail_(false) {}

int Notification::Reload() {
    std::ifstream in(SZF_VG_NOTIFICATION, std::ios::binary);
    if (!in) return -1;
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return -1;
    int method = method_;
    TakeInt(root, kMethod, &method);
    method_ = static_cast<NOTIFICATIONMETHOD>(method);
    TakeString(root, kServer, &server_);
    TakeInt(root, kPort, &port_);
    TakeBool(root, kSsl, &ssl_);
    TakeString(root, kEmail, &email_);
    TakeString(root, kEmail2, &email2_);
    TakeBool(root, kAuth, &auth_);
    TakeBool(root, kTestMail, &sendTestMail_);
    TakeString(root, kUser, &user_);
    TakeString(root, kPassword, &password_);
    return 0;
}

int Notification::Save() const {
    Json::Value root(Json::objectValue);
    root[kMethod] = static_cast<int>(method_);
    root[kServer] = server_;
    root[kPort] = port_;
    root[kSsl] = ssl_;
    root[kEmail] = email_;
    root[kEmail2] = email2_;
    root[kAuth] = auth_;
    root[kTestMail] = sendTestMail_;
    root[kUser] = user_;
    root[kPassword] = password_;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    // Texts are stored byte for byte as they were given.
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, root) + "\n";

    // Saves are serialised (a request that reads, logs and saves holds the
    // lock already; the hold is counted), so one fixed temporary name
    // serves all of them: a save cut short leaves at most that file, which
    // the next save replaces. It holds the password: owner only from its
    // creation on.
    if (VLIBFileLock(LOCK_NOTIFICATION | LOCK_EXCLUSIVE_NB, kLockSeconds) != 0) return -1;
    struct Unlock {
        ~Unlock() { VLIBFileUnlock(LOCK_NOTIFICATION); }
    } unlock;
    if (!MakeDir(SZD_VG_ETC)) return -1;
    const char *temp = SZF_VG_NOTIFICATION_TEMP;
    if (::unlink(temp) != 0 && errno != ENOENT) return -1;
    int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp, SZF_VG_NOTIFICATION) != 0) {
        ::unlink(temp);
        return -1;
    }
    // The rename itself reaches the disk with the directory.
    int dir = ::open(SZD_VG_ETC, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}
