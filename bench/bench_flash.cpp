// The updater's write-and-verify path (UPDTCopyFile and UPDTVerifyFile with
// its chunk sizes, progress records included) on a 16 MiB image, against a
// bare loop that writes and reads back the same bytes in the same chunks to
// the same target (the least such a pass costs), and against `dd` and `cmp`.
//
// Usage: bench_flash DIR [TARGET]   (DIR on a tmpfs; TARGET defaults to a
// regular file in DIR, it may be one of the board's /dev/mtdN when it is at
// least as large as the image)
#include "bench_util.h"
#include "flash/flash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kImageSize = 16u << 20;

void Die(const char *what) {
    std::fprintf(stderr, "bench_flash: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0)
        Die(path.c_str());
}

// An image that no stage can shortcut: pseudo-random bytes.
std::string ImageBytes() {
    std::string bytes(kImageSize, '\0');
    std::mt19937 random(901);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = random();
        std::memcpy(&bytes[i], &word, 4);
    }
    return bytes;
}

void Run(const char *program, std::initializer_list<std::string> args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args);
    std::vector<char *> argv;
    for (auto &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) Die(program);
    int status;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_flash: %s failed\n", program);
        std::exit(1);
    }
}

// The floor: the same reads and writes in the same chunks, nothing else.
void BareLoop(const std::string &image, const std::string &target) {
    std::vector<char> chunk(UPDT_COPY_CHUNK), expected(UPDT_VERIFY_CHUNK), actual(UPDT_VERIFY_CHUNK);
    int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0) Die("open for the bare loop");
    for (ssize_t n; (n = read(in, chunk.data(), chunk.size())) > 0;) {
        if (write(out, chunk.data(), static_cast<size_t>(n)) != n) Die("bare write");
    }
    if (close(out) != 0 || lseek(in, 0, SEEK_SET) != 0) Die("bare write");
    const int back = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (back < 0) Die("open for the bare read-back");
    for (ssize_t n; (n = read(in, expected.data(), expected.size())) > 0;) {
        if (read(back, actual.data(), static_cast<size_t>(n)) != n ||
            std::memcmp(expected.data(), actual.data(), static_cast<size_t>(n)) != 0) {
            Die("bare read-back");
        }
    }
    close(back);
    close(in);
}

// What a user would type: dd in the copy's block size, then cmp.
void DdAndCmp(const std::string &image, const std::string &target) {
    Run("dd", {"if=" + image, "of=" + target, "bs=16384", "conv=notrunc", "status=none"});
    Run("cmp", {"-n", std::to_string(kImageSize), image, target});
}

// The updater's pass over one partition: write, then read back, with the
// progress file rewritten as the bytes go by.
void CopyAndVerify(const std::string &image, const std::string &target) {
    gTransferTotal = 2 * static_cast<uint64_t>(kImageSize);
    gTransferDone = 0;
    if (UPDTCopyFile(image.c_str(), target.c_str(), kImageSize, UPDT_COPY_CHUNK) != 0) Die("UPDTCopyFile");
    if (UPDTVerifyFile(image.c_str(), target.c_str(), kImageSize, UPDT_VERIFY_CHUNK) != 0) Die("UPDTVerifyFile");
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_flash DIR [TARGET]   (DIR on a tmpfs)\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string image = dir + "/zImage";
    const std::string target = argc == 3 ? argv[2] : dir + "/mtd1";
    WriteFile(image, ImageBytes());
    if (argc == 2) WriteFile(target, std::string(kImageSize, '\xFF'));

    bench::Compare("write and verify a 16 MiB image",
                   {
                       {"bare loop, 16 KiB writes, 8 KiB read-back", 1, [&] { BareLoop(image, target); }},
                       {"dd bs=16384 + cmp", 1, [&] { DdAndCmp(image, target); }},
                       {"UPDTCopyFile + UPDTVerifyFile (with progress)", 1, [&] { CopyAndVerify(image, target); }},
                   },
                   7);
    return 0;
}
