// The storage requests of the tests, made the way the appliance's programs
// make them: md array requests on /dev/md0, sfdisk through the shell.
#ifndef SIM_TESTS_STORAGE_SUPPORT_H
#define SIM_TESTS_STORAGE_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simtest {

constexpr unsigned long kMdSyncStatus = 0x400C0960UL;

// /dev/md0 opened read-only, closed at the end.
class Md0 {
public:
    Md0() : fd_(open("/dev/md0", O_RDONLY | O_CLOEXEC)) { EXPECT_GE(fd_, 0); }
    ~Md0() {
        if (fd_ >= 0) close(fd_);
    }
    Md0(const Md0 &) = delete;
    Md0 &operator=(const Md0 &) = delete;

    int ArrayInfo(mdu_array_info_t *info) const { return ioctl(fd_, GET_ARRAY_INFO, info); }
    int Size(uint64_t *bytes) const { return ioctl(fd_, BLKGETSIZE64, bytes); }
    int Sync(std::array<uint32_t, 3> *words) const { return ioctl(fd_, kMdSyncStatus, words->data()); }

private:
    int fd_;
};

struct Output {
    std::string out;
    int status = -1;
};

// Runs a shell command line; its standard output and exit status.
inline Output Shell(const std::string &command) {
    Output result;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return result;
    }
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace simtest

#endif
