// The stand-in for the appliance's outside programs (sfdisk, service
// scripts, mount, ...). Every stand-in path of a board is a script
//   #!/.boardsim/standin PATH
// so the kernel runs this program as: standin PATH SCRIPT [ARGS...].
//
// Each call appends PATH and ARGS to the board's command record file
// (format: sim/testing/command_record.h), then behaves as the program
// named by PATH's last component, answering from the board's state file
// (/.boardsim/state, key=value lines):
//   standin.exit.PATH=N   exit status; 0 leaves the status to the behaviour
//   sfdisk.DISK.N=LINE    what `sfdisk -l -uS -N<N> /dev/DISK` prints (an
//                         empty LINE prints nothing; a missing key is a
//                         partition sfdisk does not know: exit status 1)
//   standin.snapshot.PATH=FILE...  every call of PATH keeps a copy of each
//                         FILE (absolute paths separated by blanks) as it
//                         is at that moment: /.boardsim/snapshots/N/FILE,
//                         N the call's line in the record (1 for the
//                         first); a FILE missing then has no copy
// Programs without a behaviour of their own print nothing.
#include "command_record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kStatePath = "/.boardsim/state";

std::map<std::string, std::string> LoadState() {
    std::map<std::string, std::string> state;
    std::ifstream in(kStatePath);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) state.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return state;
}

bool ParseInt(std::string_view text, int &out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool Record(const std::vector<std::string> &words) {
    std::string line = boardsim::FormatCommandLine(words);
    int fd = ::open(boardsim::kCommandRecordPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write per call: lines of concurrent calls never interleave.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && ok;
}

constexpr const char *kSnapshotDir = "/.boardsim/snapshots";

// Number of calls in the command record.
size_t RecordedCalls() {
    std::ifstream in(boardsim::kCommandRecordPath, std::ios::binary);
    size_t lines = 0;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) lines += *it == '\n';
    return lines;
}

// Creates dir and the directories above it.
void MakeDirectories(const std::string &dir) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

// Copies each file named in files as it is now, for the call-th call.
void Snapshot(const std::string &files, size_t call) {
    std::istringstream words(files);
    std::string file;
    while (words >> file) {
        if (file.front() != '/') continue;
        std::string copy = std::string(kSnapshotDir) + "/" + std::to_string(call) + file;
        MakeDirectories(copy.substr(0, copy.rfind('/')));
        ::unlink(copy.c_str()); // left from an earlier record
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
}

void PrintLine(const std::string &line) {
    if (!line.empty()) std::printf("%s\n", line.c_str());
}

// sfdisk: the old one-line listing of `-l -uS [-N<n>] /dev/<disk>`.
int Sfdisk(const std::vector<std::string> &args, const std::map<std::string, std::string> &state) {
    bool list = false, sectors = false;
    int number = 0;
    std::string disk;
    bool ok = true;
    for (size_t i = 0; i < args.size() && ok; ++i) {
        const std::string &a = args[i];
        if (a == "-l") {
            list = true;
        } else if (a == "-uS") {
            sectors = true;
        } else if (a.starts_with("-N")) {
            std::string value = a.substr(2);
            if (value.empty() && i + 1 < args.size()) value = args[++i];
            ok = ParseInt(value, number) && number > 0;
        } else if (a.starts_with("/dev/") && a.size() > 5 && disk.empty()) {
            disk = a.substr(5);
        } else {
            ok = false;
        }
    }
    if (!ok || !list || !sectors || disk.empty()) {
        std::fprintf(stderr, "sfdisk (board stand-in): only -l -uS [-N<n>] /dev/<disk> is answered\n");
        return 1;
    }
    std::string prefix = "sfdisk." + disk + ".";
    if (number > 0) {
        auto it = state.find(prefix + std::to_string(number));
        if (it == state.end()) {
            std::fprintf(stderr, "sfdisk: /dev/%s: no partition %d\n", disk.c_str(), number);
            return 1;
        }
        PrintLine(it->second);
        return 0;
    }
    std::vector<std::pair<int, std::string>> lines;
    for (auto it = state.lower_bound(prefix); it != state.end() && it->first.starts_with(prefix); ++it) {
        int n = 0;
        if (ParseInt(std::string_view(it->first).substr(prefix.size()), n)) lines.emplace_back(n, it->second);
    }
    std::sort(lines.begin(), lines.end());
    for (auto &[n, line] : lines) PrintLine(line);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argv[1][0] != '/') {
        std::fprintf(stderr, "standin: run through a stand-in script (#!/.boardsim/standin PATH)\n");
        return 2;
    }
    std::string path = argv[1];
    std::vector<std::string> words = {path};
    words.insert(words.end(), argv + 3, argv + argc);
    if (!Record(words)) {
        std::fprintf(stderr, "standin: cannot record the call in %s: %s\n", boardsim::kCommandRecordPath,
                     std::strerror(errno));
        return 126;
    }
    std::vector<std::string> args(words.begin() + 1, words.end());
    auto state = LoadState();
    if (auto snapshot = state.find("standin.snapshot." + path); snapshot != state.end()) {
        Snapshot(snapshot->second, RecordedCalls());
    }
    std::string name = path.substr(path.rfind('/') + 1);
    int status = 0;
    if (name == "sfdisk") status = Sfdisk(args, state);
    std::fflush(stdout);
    int configured = 0;
    auto exit = state.find("standin.exit." + path);
    if (exit != state.end() && ParseInt(exit->second, configured) && configured != 0) status = configured;
    return status;
}
