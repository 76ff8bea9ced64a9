#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace boardsim {

namespace {

void Complain(const char *what, const std::string &path) {
    std::fprintf(stderr, "boardsim: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
}

bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool MakeDirs(const std::string &path, unsigned mode) {
    if (path.empty()) return true;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            Complain("cannot create directory", prefix);
            return false;
        }
    }
    if (!IsDirectory(path)) {
        errno = ENOTDIR;
        Complain("cannot create directory", path);
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string &path, const std::string &content, unsigned mode) {
    std::string tmp = path + ".boardsim-tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        Complain("cannot create", tmp);
        return false;
    }
    bool ok = WriteAll(fd, content.data(), content.size()) && ::fchmod(fd, mode) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        Complain("cannot write", path);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> ReadWholeFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

bool CopyFile(const std::string &from, const std::string &to, unsigned mode) {
    auto content = ReadWholeFile(from);
    if (!content) {
        Complain("cannot read", from);
        return false;
    }
    return WriteWholeFile(to, *content, mode);
}

namespace {

// A removal walk over directory descriptors: every entry is reached with
// *at() calls relative to its directory's descriptor, never by a path, and
// no symbolic link is followed (a link is removed as a link). A directory
// is entered only when it lies on the same mount as the one the walk
// started from; a mount point (a bind mount of a directory or a file from
// the same file system too, which st_dev does not tell apart) is left as it
// is, neither entered nor removed, and so are the directories that lead to
// it.
class RemovalWalk {
public:
    // REPORT_MOUNTS: a mount point left in place is named on stderr.
    explicit RemovalWalk(bool reportMounts) : reportMounts_(reportMounts) {}

    // Removes everything in the directory open at DIR_FD (PATH, for
    // messages), whose mount is MOUNT; true when it is empty.
    bool Empty(int dirFd, uint64_t mount, const std::string &path);
    // Removes the entry NAME of the directory open at DIR_FD, whose mount
    // is MOUNT; true when it is gone.
    bool Remove(int dirFd, uint64_t mount, const std::string &name, const std::string &path);
    // Whether a removal failed (each failure is said on stderr).
    bool Failed() const { return failed_; }

private:
    bool Fail(const char *what, const std::string &path) {
        Complain(what, path);
        failed_ = true;
        return false;
    }
    bool Keep(const std::string &path) const {
        if (reportMounts_) std::fprintf(stderr, "boardsim: cannot remove %s: a mount point (left as it is)\n", path.c_str());
        return false;
    }

    bool reportMounts_;
    bool failed_ = false;
};

// The mount of the entry NAME of DIR_FD ("" for DIR_FD itself) and whether
// the entry is the root of a mount (*TYPE: its type); the last component
// is not followed.
bool MountOf(int dirFd, const char *name, uint64_t *mount, bool *mountRoot, mode_t *type = nullptr) {
    struct statx stx {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, name, flags, STATX_TYPE | STATX_MNT_ID, &stx) != 0) return false;
    if (!(stx.stx_mask & STATX_MNT_ID)) {
        errno = ENOTSUP; // a kernel that cannot tell mounts apart: nothing is removed
        return false;
    }
    *mount = stx.stx_mnt_id;
    *mountRoot = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (type) *type = stx.stx_mode & S_IFMT;
    return true;
}

bool RemovalWalk::Empty(int dirFd, uint64_t mount, const std::string &path) {
    // The names first, so that only one descriptor per level stays open.
    int listFd = ::dup(dirFd);
    DIR *dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        return Fail("cannot read", path);
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent *entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        errno = readError;
        return Fail("cannot read", path);
    }
    bool empty = true;
    for (const auto &name : names) empty = Remove(dirFd, mount, name, path + "/" + name) && empty;
    return empty;
}

bool RemovalWalk::Remove(int dirFd, uint64_t mount, const std::string &name, const std::string &path) {
    uint64_t entryMount = 0;
    bool mountRoot = false;
    mode_t type = 0;
    if (!MountOf(dirFd, name.c_str(), &entryMount, &mountRoot, &type)) return Fail("cannot remove", path);
    if (entryMount != mount || mountRoot) return Keep(path);
    if (type != S_IFDIR) return ::unlinkat(dirFd, name.c_str(), 0) == 0 || Fail("cannot remove", path);
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail("cannot remove", path);
    // What was opened is checked again: a mount may have come in between.
    bool empty = false;
    if (!MountOf(fd, "", &entryMount, &mountRoot))
        Fail("cannot remove", path);
    else if (entryMount != mount || mountRoot)
        Keep(path);
    else
        empty = Empty(fd, mount, path);
    ::close(fd);
    // A directory left non-empty (a failure said already, or a mount point
    // below it) stays.
    return empty && (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || Fail("cannot remove", path));
}

// Opens the directory a walk starts from and reads its mount; -1 on failure.
int OpenWalkStart(const std::string &path, int flags, uint64_t *mount) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    bool mountRoot = false;
    if (fd >= 0 && !MountOf(fd, "", mount, &mountRoot)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

bool RemoveTree(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        Complain("cannot remove", path);
        return false;
    }
    uint64_t mount = 0;
    int parentFd = OpenWalkStart(parent, 0, &mount);
    if (parentFd < 0) {
        Complain("cannot remove", path);
        return false;
    }
    const bool gone = RemovalWalk(true).Remove(parentFd, mount, name, trimmed);
    ::close(parentFd);
    return gone;
}

bool EmptyDirectory(const std::string &path) {
    uint64_t mount = 0;
    int fd = OpenWalkStart(path, O_NOFOLLOW, &mount);
    if (fd < 0) {
        Complain("cannot empty", path);
        return false;
    }
    RemovalWalk walk(false);
    walk.Empty(fd, mount, path);
    ::close(fd);
    return !walk.Failed();
}

bool IsDirectory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace boardsim
