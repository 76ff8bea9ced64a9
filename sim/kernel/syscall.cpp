// syscall(2): the appliance's own system calls.
//
//   401  argument: pointer to a 32-bit word; 0 and the flash-kind word
//        (bit 0: alternate flash) on success
//   405  argument: 1 reserves, 0 releases the flash driver buffer
//
// Both answer from the state file ("syscall.<n>"): "ok" or "errno N"; a
// board without an answer behaves as a kernel without the call (errno 38).
// Every other number goes to the real system call with its arguments.
#include "fakekernel.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

void *gRealSyscall;

constexpr long kFlashKind = 401;
constexpr long kDriverBuffer = 405;

long ApplianceCall(long number, long arg) {
    using namespace fakekernel;
    int savedErrno = errno;
    char key[32] = "syscall.";
    key[8] = static_cast<char>('0' + number / 100);
    key[9] = static_cast<char>('0' + number / 10 % 10);
    key[10] = static_cast<char>('0' + number % 10);
    key[11] = '\0';

    int error = ENOSYS;
    char answer[32];
    if (StateGet(key, answer, sizeof answer)) {
        long long value = 0;
        if (std::strcmp(answer, "ok") == 0) error = 0;
        else if (std::strncmp(answer, "errno ", 6) == 0 && ParseNumber(answer + 6, &value) && value > 0 && value < 4096)
            error = static_cast<int>(value);
    }
    if (error == 0 && number == kFlashKind) {
        auto *word = reinterpret_cast<uint32_t *>(arg);
        long long value = 0;
        std::memcpy(key + 11, ".word", 6);
        if (!word) {
            error = EFAULT;
        } else {
            *word = StateGetNumber(key, &value) ? static_cast<uint32_t>(value) : 0;
        }
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    errno = savedErrno;
    return 0;
}

} // namespace

FAKEKERNEL_EXPORT long syscall(long number, ...) noexcept {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long &arg : a) arg = va_arg(ap, long);
    va_end(ap);

    if (number == kFlashKind || number == kDriverBuffer) return ApplianceCall(number, a[0]);
    using Syscall = long (*)(long, ...);
    auto real = fakekernel::Next<Syscall>(&gRealSyscall, "syscall");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
