// One partition of a disk as the old sfdisk reports it: start sector, sector
// count and partition type.
#define VEXA_MODULE "rc_partition_configs"
#include "vexa_internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr const char *kSfdisk = "/sbin/sfdisk";
// Only the first line of the output is read, at most this many characters.
constexpr int kMaxLine = 63;

// Runs "/sbin/sfdisk -l -uS -N<number> /dev/<disk>" with an argument vector
// (no shell sees the disk name) and reads the first line of its output into
// line. Returns false when sfdisk cannot be started or prints nothing.
bool ReadFirstLine(int number, const std::string &device, char (&line)[kMaxLine + 1], int *error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = ERR_EXEC_FAILED;
        return false;
    }
    vexa::UniqueFd readEnd(fds[0]);
    vexa::UniqueFd writeEnd(fds[1]);

    const std::string partition = "-N" + std::to_string(number);
    char *const argv[] = {const_cast<char *>(kSfdisk), const_cast<char *>("-l"), const_cast<char *>("-uS"),
                          const_cast<char *>(partition.c_str()), const_cast<char *>(device.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        *error = ERR_EXEC_FAILED;
        return false;
    }
    pid_t pid = -1;
    int rc = posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn(&pid, kSfdisk, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = ERR_EXEC_FAILED;
        return false;
    }
    writeEnd.reset();

    bool gotLine = false;
    {
        vexa::UniqueFile output(fdopen(readEnd.get(), "re"));
        if (output) {
            readEnd.release();
            gotLine = std::fgets(line, sizeof line, output.get()) != nullptr;
        }
        // Closing the pipe before the wait: sfdisk never blocks on a full pipe.
    }
    readEnd.reset();
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!gotLine) *error = ERR_READ_FAILED;
    return gotLine;
}

// The next field of text separated by blanks and TABs; false when none is left.
bool NextField(std::string_view &rest, std::string_view *field) {
    const size_t begin = rest.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return false;
    rest.remove_prefix(begin);
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    *field = rest.substr(0, end);
    rest.remove_prefix(end);
    return true;
}

// The whole field as one number in the given base.
template <typename T>
bool ParseField(std::string_view field, int base, T *out) {
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *out, base);
    return ec == std::errc() && end == field.data() + field.size();
}

} // namespace

extern "C" int64_t RCPartitionConfigs(int number, const char *disk, uint64_t *pStart, unsigned int *pType) {
    if (number < 1 || !disk) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view name = disk;
    if (name.starts_with("/dev/")) name.remove_prefix(5);
    if (name.empty()) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        char line[kMaxLine + 1];
        int error = 0;
        if (!ReadFirstLine(number, "/dev/" + std::string(name), line, &error)) {
            VEXA_ERR(error);
            return -1;
        }

        // "<device> <start> <end> <sectors> <type> <system...>": the type must
        // be followed by a blank or TAB, the line goes on after it.
        std::string_view rest = line;
        std::string_view device, start, end, sectors, type;
        uint64_t startValue = 0;
        uint64_t sectorCount = 0;
        unsigned int typeValue = 0;
        if (!NextField(rest, &device) || !NextField(rest, &start) || !NextField(rest, &end) ||
            !NextField(rest, &sectors) || !NextField(rest, &type) || rest.empty() ||
            !ParseField(start, 10, &startValue) || !ParseField(sectors, 10, &sectorCount) ||
            sectorCount > static_cast<uint64_t>(INT64_MAX) || !ParseField(type, 16, &typeValue)) {
            VEXA_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        if (pStart) *pStart = startValue;
        if (pType) *pType = typeValue;
        return static_cast<int64_t>(sectorCount);
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
