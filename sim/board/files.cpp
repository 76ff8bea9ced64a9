#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool RemoveTree(const std::string &path) {
    auto remove = [](const char *p, const struct stat *, int type, struct FTW *) {
        int rc = (type == FTW_DP) ? ::rmdir(p) : ::unlink(p);
        if (rc != 0) std::fprintf(stderr, "boardsim: cannot remove %s: %s\n", p, std::strerror(errno));
        return 0;
    };
    if (::nftw(path.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) {
        Complain("cannot remove", path);
        return false;
    }
    return !Exists(path);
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
