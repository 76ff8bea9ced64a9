// Whole-file replacement for the migrations (replacement_file.h).
#include "migrate/replacement_file.h"
#include "updater.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace updt {

namespace {

// Syncs the folder that holds PATH, so that a rename into it is kept
// across a power cut.
bool SyncFolderOf(const std::string &path) {
    const std::string::size_type slash = path.rfind('/');
    // The folder is everything before the last slash: "/etc/passwd" gives "/etc", "/passwd" gives
    // "/", and a name with no slash gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

} // namespace

// A non-empty name_ is a temporary file that was never renamed, so it is removed. fclose also
// closes fd_, which is why there is only one close.
ReplacementFile::~ReplacementFile() {
    if (file_) std::fclose(file_);
    else if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlink(name_.c_str());
}

bool ReplacementFile::Create() {
    std::string pattern = target_ + ".XXXXXX";
    // The temporary file sits beside the target, so the rename stays within one file system and
    // swaps the file in one step. mkostemp writes the chosen name into pattern.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        if (logName_)
            VLIBSyslog(LOG_ERR, "%s:%d mkstemp %s tmpfile failed. errno:%d, message:%m", "updater", __LINE__,
                       logName_, errno);
        return false;
    }
    name_ = pattern;
    // If fdopen fails, fd_ stays open and name_ is set, so the destructor closes and unlinks the
    // file.
    file_ = fdopen(fd_, "w");
    if (!file_) {
        if (logName_)
            VLIBSyslog(LOG_ERR, "%s:%d open %s tmpfile failed. errno:%d, message:%m", "updater", __LINE__, logName_,
                       errno);
        return false;
    }
    return true;
}

bool ReplacementFile::Commit() {
    if (std::fflush(file_) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d fflush failed. errno:%d, message:%m", "updater", __LINE__, errno);
        return false;
    }
    // The data reaches the disk before the rename, so a cut cannot leave the target name on an
    // unwritten file. fchmod then applies mode_, since mkostemp creates files with mode 0600.
    if (fsync(fd_) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d fsync failed. errno:%d, message:%m", "updater", __LINE__, errno);
        return false;
    }
    if (fchmod(fd_, mode_) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d fchmod failed. errno:%d, message:%m", "updater", __LINE__, errno);
        return false;
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    fd_ = -1;
    if (closed != 0) return false;
    if (rename(name_.c_str(), target_.c_str()) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d rename %s failed. errno:%d, message:%m", "updater", __LINE__,
                   logName_ ? logName_ : target_.c_str(), errno);
        return false;
    }
    // From here on the name belongs to the target, so the destructor must not unlink it.
    name_.clear();
    if (!SyncFolderOf(target_)) {
        VLIBSyslog(LOG_ERR, "%s:%d fsync of the folder of %s failed. errno:%d, message:%m", "updater", __LINE__,
                   target_.c_str(), errno);
        return false;
    }
    return true;
}

} // namespace updt
