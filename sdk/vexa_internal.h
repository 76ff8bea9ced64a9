// Shared by the library's modules of every area; not installed.
//
// Rules for all code of the library:
//  - one module per file, named after the module, in the folder of its
//    area (sdk/<area>/); the module defines VEXA_MODULE as that name, and
//    an area's own internal header sits in its folder;
//  - the interface has C linkage and the system's calling conventions: 0
//    or a count on success, -1 or null on failure with the error code
//    recorded first through VEXA_ERR; "not found" is 0 plus ERR_NOT_FOUND;
//  - no exception crosses the interface, allocation failure becomes
//    ERR_OUT_OF_MEMORY; descriptors, streams and buffers are owned by RAII
//    helpers (below) so that every failure path releases them;
//  - files are never left half-written: rewrites go through a temporary
//    file and a rename; stored formats are big-endian whatever the host;
//  - system-log output only through VLIBSyslog, with the system's texts.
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
