// VLIBFileSetKeyValue on a 5,000-line settings file, against the same
// rewrite done with plain system calls (read, write a temporary file, fsync,
// rename) and against `sed -i` of the same key.
//
// Usage: bench_settings DIR   (DIR on a tmpfs)
#include "bench_util.h"
#include "vexa.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so posix_spawnp can give sed this process's environment.
extern char **environ;

namespace {

// With 5,000 lines, the key setting_2500 sits in the middle, so every rewrite copies about half
// the file before the key and half after it.
constexpr int kLines = 5000;
constexpr int kOps = 200;

void Die(const char *what) {
    std::fprintf(stderr, "bench_settings: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Line i is setting_<i>="value <i>", for example setting_3="value 3". The same text is written to
// each of the three files.
void MakeSettingsFile(const std::string &path) {
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "setting_" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0)
        Die("create settings file");
}

// The same edit as VLIBFileSetKeyValue, done the plain way: read the whole
// file, replace the key's line while writing a temporary file, fsync, rename.
void PlainRewrite(const std::string &path, const std::string &key, const std::string &value) {
    // The whole file is read in one read of st_size bytes, and a short read dies.
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0) Die("open");
    struct stat st;
    if (fstat(in, &st) != 0) Die("fstat");
    std::string data(static_cast<size_t>(st.st_size), '\0');
    if (read(in, data.data(), data.size()) != static_cast<ssize_t>(data.size())) Die("read");
    close(in);

    std::string out;
    out.reserve(data.size() + 64);
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        // A last line with no newline ends at the end of the data.
        end = end == std::string::npos ? data.size() : end + 1;
        std::string_view line(data.data() + pos, end - pos);
        // The key must be followed directly by '=', so "setting_25" does not match the line
        // setting_2500="...". The size check keeps line[key.size()] inside the line.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            out += key + "=\"" + value + "\"\n";
        else
            out.append(line);
        pos = end;
    }
    // mkstemp makes the temporary file in the same directory, so the rename replaces the settings
    // file in one step on the same file system.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) Die("mkstemp");
    // fsync runs before rename, so the new contents are on disk before the name points at them.
    // fchmod copies the original permission bits, because mkstemp creates the file with mode 0600.
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()) || fsync(fd) != 0 ||
        fchmod(fd, st.st_mode & 07777) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0)
        Die("rewrite");
}

void RunSed(const std::string &path, const std::string &key, const std::string &value) {
    // The expression replaces the whole of any line that starts with the key followed by '='.
    std::string expr = "s/^" + key + "=.*/" + key + "=\"" + value + "\"/";
    const char *argv[] = {"sed", "-i", expr.c_str(), path.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sed", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) Die("spawn sed");
    int status;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("sed");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_settings DIR (a directory on a tmpfs)\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string lib = dir + "/lib.conf", plain = dir + "/plain.conf", sed = dir + "/sed.conf";
    // Each case works on its own copy, so no case reads a file another case has rewritten.
    for (const auto &p : {lib, plain, sed}) MakeSettingsFile(p);
    const std::string key = "setting_2500";
    // The counter is shared by all cases and grows with every write, so each edit stores a new
    // value; the first plain rewrite writes "1".
    int counter = 0;

    bench::Compare("set one key in a 5,000-line settings file",
                   {
                       {"plain system calls (read, temp, fsync, rename)", kOps,
                        [&] {
                            for (int i = 0; i < kOps; ++i) PlainRewrite(plain, key, std::to_string(++counter));
                        }},
                       {"VLIBFileSetKeyValue", kOps,
                        [&] {
                            for (int i = 0; i < kOps; ++i)
                                if (VLIBFileSetKeyValue(lib.c_str(), key.c_str(), std::to_string(++counter).c_str(),
                                                        SZ_FMT_KEY_QUOTED_VALUE) != 1)
                                    Die("VLIBFileSetKeyValue");
                        }},
                       {"sed -i", kOps / 10,
                        [&] {
                            // sed runs kOps / 10 = 20 times, because each run spawns a process,
                            // and the case's op count matches so its time stays per edit.
                            for (int i = 0; i < kOps / 10; ++i) RunSed(sed, key, std::to_string(++counter));
                        }},
                   });
    return 0;
}
