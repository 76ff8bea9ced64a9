// A scope in which large allocations fail, for tests of out-of-memory paths.
#ifndef VEXA_ALLOCATION_LIMIT_H
#define VEXA_ALLOCATION_LIMIT_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace boardtest {

// Lowers the address-space limit of this process so that large allocations
// fail, and raises it again at the end of the scope.
class AllocationLimit {
public:
    explicit AllocationLimit(size_t headroom) {
        getrlimit(RLIMIT_AS, &saved_);
        long pages = 0;
        if (std::FILE *statm = std::fopen("/proc/self/statm", "re")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(pages) * 4096 + headroom;
        active_ = pages > 0 && setrlimit(RLIMIT_AS, &lowered) == 0;
        // An emulator (qemu-user, which the big-endian suite runs under)
        // accepts the limit but keeps it for its own memory: an allocation
        // far past it still succeeds there.
        if (active_) {
            if (void *probe = std::malloc(headroom * 4)) {
                std::free(probe);
                setrlimit(RLIMIT_AS, &saved_);
                active_ = false;
                unenforced_ = true;
            }
        }
    }
    ~AllocationLimit() { setrlimit(RLIMIT_AS, &saved_); }
    bool active() const { return active_; }
    // The limit was accepted but does not hold (under qemu-user).
    bool unenforced() const { return unenforced_; }

private:
    rlimit saved_{};
    bool active_ = false;
    bool unenforced_ = false;
};

// Skips the test where the address-space limit does not hold.
#define SKIP_IF_LIMIT_UNENFORCED(limit)                                                          \
    if ((limit).unenforced()) GTEST_SKIP() << "the address-space limit does not hold here (an emulator)"

// Under AddressSanitizer allocations do not fail that way: its allocator
// stops the process instead.
#ifdef VEXA_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

} // namespace boardtest

#endif
