/*
 * Implements the board test helpers on top of the simulation's files under /.boardsim and the
 * board's /dev/log socket. Reading the system log first sends a marker datagram with a unique
 * token, then polls the record file until the marker's line appears, so every message sent earlier
 * is already in the file. SyslogClear only moves a process-wide offset past the last marker, and
 * later reads skip everything before that offset. Kernel-state edits take an exclusive flock on a
 * lock file, write the new key=value lines to a per-process temporary file and rename it over the
 * state file. Errors are reported through ADD_FAILURE, and the helpers then return an empty
 * result.
 */
#include "board_test.h"

#include "command_record.h"
#include "reboot.h"
#include "syslog_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace boardtest {

namespace {

constexpr const char *kProfile = "/.boardsim/profile";
constexpr const char *kRecordFile = "/.boardsim/syslog";
constexpr const char *kStateFile = "/.boardsim/state";
// The state as the board's profile set it; ClearKernelState restores a key's value from this file.
constexpr const char *kInitialStateFile = "/.boardsim/state.initial";
// Held by every process that changes the state file (the fake kernel
// counts its fault plans down in it).
constexpr const char *kStateLockFile = "/.boardsim/state.lock";
// SendMarker writes raw datagrams to this socket instead of calling syslog().
constexpr const char *kLogSocket = "/dev/log";

// Offset of the first record not cleared by SyslogClear().
size_t gClearedUpTo = 0;

// An empty file gives an empty string, not nullopt; nullopt means the file could not be opened or
// the stream hit a read error.
std::optional<std::string> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

// Sends a marker message of its own to the sink and returns its text.
std::optional<std::string> SendMarker() {
    // The token combines the pid, a per-process counter and the steady clock, so markers from
    // different processes or from successive calls differ; for example, the third call in pid 412
    // gives "412-3-<ticks>".
    static unsigned counter = 0;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string token = std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + std::to_string(now);
    // The same priority 15 is used to build the expected record line in SyncWithSink, so the two
    // values must stay equal.
    std::string datagram = "<15>" + std::string(boardsim::kMarkerIdent) + ": " + token;

    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return std::nullopt;
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the zeroed buffer keeps sun_path NUL-terminated.
    std::strncpy(addr.sun_path, kLogSocket, sizeof addr.sun_path - 1);
    ssize_t sent;
    // Retries while the send is interrupted or the socket buffer is momentarily full; any other
    // error ends the loop with sent < 0.
    do {
        sent = sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr *>(&addr),
                      sizeof addr);
    } while (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOBUFS));
    close(sock);
    // Anything other than the whole datagram, including -1, counts as failure.
    if (sent != static_cast<ssize_t>(datagram.size())) return std::nullopt;
    return token;
}

// Holds the record file as it was read when the marker appeared; SyslogClear stores markerEnd so
// that later reads skip through the marker.
struct Synced {
    std::string content; // the record file up to (not including) the marker
    size_t markerEnd;    // offset just past the marker's line
};

// Waits until the sink has recorded everything sent before this call.
std::optional<Synced> SyncWithSink() {
    auto token = SendMarker();
    if (!token) {
        ADD_FAILURE() << "cannot send to the board's system log " << kLogSocket << ": " << std::strerror(errno);
        return std::nullopt;
    }
    boardsim::RawSyslogRecord marker{15, std::string(boardsim::kMarkerIdent), *token};
    // The marker is formatted into the exact line the record file should contain, so a plain
    // substring search can find it.
    std::string markerLine = boardsim::FormatRecordLine(marker);
    // The sink records each message as it arrives; allow for a loaded host.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto content = ReadAll(kRecordFile);
        if (!content) {
            ADD_FAILURE() << "cannot read the system-log record file " << kRecordFile;
            return std::nullopt;
        }
        size_t at = content->find(markerLine);
        // The match must start a line, so marker text quoted inside another record's message is
        // not taken as the marker.
        if (at != std::string::npos && (at == 0 || (*content)[at - 1] == '\n'))
            return Synced{content->substr(0, at), at + markerLine.size()};
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the board's system-log sink did not record a marker message";
            return std::nullopt;
        }
        // Polls every 2 ms until the 60-second deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

bool InsideBoard() {
    struct stat st;
    // Only checks that the profile file exists.
    return stat(kProfile, &st) == 0;
}

std::vector<SyslogRecord> SyslogRecords() {
    std::vector<SyslogRecord> records;
    auto synced = SyncWithSink();
    if (!synced) return records;
    std::string_view rest = synced->content;
    // Skips what SyslogClear marked as read; min keeps the offset in range if the record file is
    // now shorter than when it was cleared.
    rest.remove_prefix(std::min(gClearedUpTo, rest.size()));
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a newline is still parsed; an empty remainder ends the loop.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto raw = boardsim::ParseRecordLine(line);
        if (!raw) {
            ADD_FAILURE() << "malformed system-log record: " << line;
            continue;
        }
        // Markers from this process or any other test process are not board messages.
        if (raw->ident == boardsim::kMarkerIdent) continue;
        if (!raw->text.empty() && raw->text.back() == '\n') raw->text.pop_back();
        // LOG_PRIMASK keeps only the severity bits, so the facility does not affect the comparison
        // in SyslogMessages.
        records.push_back(SyslogRecord{raw->pri & LOG_PRIMASK, std::move(raw->ident), std::move(raw->text)});
    }
    return records;
}

// Goes through SyslogRecords, so it also waits for the sink and honours SyslogClear.
std::vector<std::string> SyslogMessages(int priority) {
    std::vector<std::string> texts;
    for (auto &record : SyslogRecords())
        if (record.priority == priority) texts.push_back(std::move(record.message));
    return texts;
}

void SyslogClear() {
    // If the sync fails, the clear point does not move and a failure has already been added.
    if (auto synced = SyncWithSink()) gClearedUpTo = synced->markerEnd;
}

std::string ReadFile(const std::string &path) {
    auto content = ReadAll(path);
    if (!content) {
        ADD_FAILURE() << "cannot read " << path << ": " << std::strerror(errno);
        // The test is marked failed, and the empty string returned looks the same as the content
        // of an empty file.
        return "";
    }
    return *content;
}

void WriteFile(const std::string &path, const std::string &content) {
    // Plain system calls, as the appliance's programs write: a flash device
    // keeps its size and its bits can only be cleared (stdio would
    // truncate it behind the fake kernel's back).
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
        return;
    }
    // Loops because write may take fewer bytes than asked. EINTR retries, and a zero-byte write is
    // reported as a short write so the loop cannot spin forever.
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "cannot write " << path << ": " << (n < 0 ? std::strerror(errno) : "short write");
            break;
        }
        done += static_cast<size_t>(n);
    }
    // close is checked as well, because it can report a write error of its own.
    if (close(fd) != 0) ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
}

bool FileExists(const std::string &path) {
    struct stat st;
    // Uses lstat, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDirectory(const std::string &dir) {
    std::vector<std::string> names;
    // An unreadable directory gives an empty list and no test failure.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // Sorted because readdir returns entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

bool IsLineOfKey(std::string_view line, const std::string &key) {
    // Matches only KEY followed directly by '='; for example, key "md0" matches "md0=1" but not
    // "md0.size=2" or a bare "md0".
    return line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=';
}

// The state file's lines other than KEY's, and KEY's value in it.
std::string LinesWithout(const std::string &content, const std::string &key, std::optional<std::string> *value) {
    std::string kept;
    std::string_view rest = content;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Blank lines are dropped, and each kept line ends in exactly one newline, even when the
        // file's last line had none.
        if (line.empty()) continue;
        if (IsLineOfKey(line, key)) {
            // If KEY appears on several lines, the last value wins and all of those lines are
            // removed from the result.
            if (value) *value = std::string(line.substr(key.size() + 1));
            continue;
        }
        kept.append(line).append("\n");
    }
    return kept;
}

// Rewrites the state file with KEY set to VALUE (or removed), atomically.
void EditKernelState(const std::string &key, const std::optional<std::string> &value) {
    // An empty key, a key containing '=' or a newline, or a value containing a newline would break
    // the one-line key=value format, so each is refused.
    if (key.empty() || key.find_first_of("=\n") != std::string::npos ||
        (value && value->find('\n') != std::string::npos)) {
        ADD_FAILURE() << "bad kernel state entry \"" << key << "\"";
        return;
    }
    // The exclusive lock serialises this read-modify-write with other processes that change the
    // state file, so no concurrent edit is lost.
    int lock = open(kStateLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock " << kStateLockFile << ": " << std::strerror(errno);
        if (lock >= 0) close(lock);
        return;
    }
    std::string updated = LinesWithout(ReadFile(kStateFile), key, nullptr);
    // The key's old line is removed wherever it stood, and the new line is appended at the end.
    if (value) updated += key + "=" + *value + "\n";
    // Written beside the state file and renamed over it, so that no process
    // ever reads half a state; the fake kernel's fault plans never apply to
    // the simulation's own directory.
    std::string tmp = std::string(kStateFile) + ".tmp." + std::to_string(getpid());
    WriteFile(tmp, updated);
    if (rename(tmp.c_str(), kStateFile) != 0) {
        ADD_FAILURE() << "cannot replace " << kStateFile << ": " << std::strerror(errno);
        unlink(tmp.c_str());
    }
    close(lock); // releases the lock
}

} // namespace

// Each line of the command record becomes one call's words. Malformed lines fail the test and are
// skipped, and the remaining calls keep their order.
std::vector<std::vector<std::string>> RecordedCommands() {
    std::vector<std::vector<std::string>> calls;
    std::string content = ReadFile(boardsim::kCommandRecordPath);
    std::string_view rest = content;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto words = boardsim::ParseCommandLine(line);
        if (!words) {
            ADD_FAILURE() << "malformed command record: " << line;
            continue;
        }
        calls.push_back(std::move(*words));
    }
    return calls;
}

std::vector<std::string> RecordedCommandLines() {
    std::vector<std::string> lines;
    for (auto &words : RecordedCommands()) {
        std::string line;
        // Words are joined as they were unescaped, so tabs or blanks inside a word stay in the
        // joined line.
        for (auto &word : words) line += (line.empty() ? "" : " ") + word;
        lines.push_back(std::move(line));
    }
    return lines;
}

void ClearRecordedCommands() { WriteFile(boardsim::kCommandRecordPath, ""); }

std::optional<std::string> StandInSnapshot(size_t call, const std::string &file) {
    // Call indexes start at 0, but snapshot directories are numbered from 1, and FILE is appended
    // as given; for example, call 0 with "/etc/hosts" reads "/.boardsim/snapshots/1/etc/hosts".
    const std::string copy = "/.boardsim/snapshots/" + std::to_string(call + 1) + file;
    // A missing snapshot gives nullopt without failing the test.
    if (!FileExists(copy)) return std::nullopt;
    return ReadFile(copy);
}

void SetKernelState(const std::string &key, const std::string &value) { EditKernelState(key, value); }

std::optional<std::string> KernelState(const std::string &key) {
    std::optional<std::string> value;
    // Reads without the lock, relying on EditKernelState's rename so that a read sees either the
    // whole old file or the whole new one.
    LinesWithout(ReadFile(kStateFile), key, &value);
    return value;
}

void ClearKernelState(const std::string &key) {
    // Back to the board's answer from its profile, when it has one.
    std::optional<std::string> initial;
    // A key missing from the initial state leaves initial empty, and EditKernelState then removes
    // the key.
    LinesWithout(ReadFile(kInitialStateFile), key, &initial);
    EditKernelState(key, initial);
}

int KernelRequestError(const std::string &path, unsigned long request) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Returns -1 when PATH cannot be opened for reading and writing.
    if (fd < 0) return -1;
    // Room for any argument the request's size field can name.
    alignas(8) unsigned char argument[1 << 14] = {};
    errno = 0;
    // Issued as a raw system call rather than through the C library's ioctl; errno is captured
    // before close can change it.
    const int error = ::syscall(SYS_ioctl, fd, request, argument) == -1 ? errno : 0;
    ::close(fd);
    return error;
}

void Reboot() { Reboot(boardsim::PowerCut::kNone); }

void Reboot(boardsim::PowerCut cut) {
    std::vector<std::string> notes;
    std::string error;
    // Every note returned by RebootBoard fails the test as well, even when the reboot itself
    // succeeded.
    if (!boardsim::RebootBoard("", &notes, &error, cut)) ADD_FAILURE() << "reboot: " << error;
    for (const auto &note : notes) ADD_FAILURE() << "reboot: " << note;
}

} // namespace boardtest
