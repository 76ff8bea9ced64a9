// Shared by the library's modules; not installed.
#ifndef VEXA_INTERNAL_H
#define VEXA_INTERNAL_H

#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

// Every module defines VEXA_MODULE as its own name before including this
// header; VEXA_ERR records a failure with that name and the current line.
#define VEXA_ERR(code) VLIBErrSet((code), VEXA_MODULE, __LINE__)

namespace vexa {

// Owns a descriptor; closes it unless released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(std::FILE *f) const {
        if (f) std::fclose(f);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

} // namespace vexa

#endif
