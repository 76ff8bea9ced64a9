/*
 * Runs the built updater binary as a child process inside the board and collects what it leaves:
 * its exit status, its standard output, the progress records read from a FIFO, the update log
 * messages and the error-priority system-log messages with their line numbers replaced. It also
 * builds the system-log lines that the flash stage is expected to write, from one partition table
 * per board kind, and makes package directories that hold the updater and a VERSION file.
 * ResetBoard saves the board files on its first call and restores them on every call; it also
 * removes the package directory, so MakePackage has to run after it.
 */
#include "updater_scenario.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#ifndef UPDATER_BINARY
#error "UPDATER_BINARY must name the built updater"
#endif

namespace scenario {

namespace fs = std::filesystem;

namespace {

// These are the reporting files the updater writes. ResetBoard removes all three, and RunUpdater
// replaces the progress file with a FIFO.
constexpr const char *kProgress = "/tmp/update.progress";
constexpr const char *kMessage = "/tmp/update.message";
constexpr const char *kUpdateLog = "/var/log/vexaupdate.log";

// Files of the board that scenarios change, saved as the board was made.
// The account files are among them: the configuration stage adds system
// accounts and writes the user privilege file.
constexpr const char *kBoardFiles[] = {"/etc.defaults/VERSION", "/etc.defaults/vexainfo.conf",
                                       "/etc/vexainfo.conf",    "/etc/passwd",
                                       "/etc/shadow",           "/etc/group",
                                       "/etc/vexauser.conf"};
// Kernel state keys that scenarios set.
constexpr const char *kKernelKeys[] = {"uptime", "syscall.405", "fault.rename", "statfs./writeable"};

// Holds the contents of kBoardFiles as they were at the first ResetBoard call. nullopt marks a
// file that did not exist then, so every later reset deletes that file instead of writing it.
std::map<std::string, std::optional<std::string>> &SavedFiles() {
    static std::map<std::string, std::optional<std::string>> saved;
    return saved;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Accepts only ASCII letters, digits and underscore. It is used for the name before "(" and for
// the name at the start of a log line.
bool IsNameChar(char c) {
    return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the digits at the start of TEXT.
size_t DigitsAt(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && IsDigit(text[n])) ++n;
    return n;
}

// Length of the progress record "S:P:" and six blanks at the start of
// TEXT, or 0.
size_t RecordAt(std::string_view text) {
    // Example: for "P:35:      " the stage is P, the digits are 35 (at becomes 4), and ":" plus
    // six blanks follows, so the result is 11. A minus sign before the digits is accepted. A
    // lowercase stage, no digits or fewer blanks all give 0.
    if (text.size() < 2 || text[0] < 'A' || text[0] > 'Z' || text[1] != ':') return 0;
    size_t at = 2;
    if (at < text.size() && text[at] == '-') ++at;
    size_t digits = DigitsAt(text.substr(at));
    if (digits == 0) return 0;
    at += digits;
    if (text.substr(at, 7) != ":      ") return 0;
    return at + 7;
}

// Splits the bytes read from the progress pipe into records.
std::vector<std::string> SplitProgress(std::string_view bytes) {
    std::vector<std::string> records;
    // Stops at the first byte that does not begin a record. A partial or stray write is therefore
    // left in bytes and reported by the expectation below, not dropped.
    while (size_t n = RecordAt(bytes)) {
        records.emplace_back(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    EXPECT_TRUE(bytes.empty()) << "progress writes that are not records: \"" << bytes << "\"";
    return records;
}

// The message of an update log line after its time stamp
// "YYYY/MM/DD hh:mm:ss" and TAB; nullopt without one.
std::optional<std::string> LogMessage(std::string_view line) {
    // Each '0' in kShape matches any digit and every other character must match exactly. The
    // message is whatever follows the 20-character prefix, and it may be empty.
    constexpr std::string_view kShape = "0000/00/00 00:00:00\t";
    if (line.size() < kShape.size()) return std::nullopt;
    for (size_t i = 0; i < kShape.size(); ++i) {
        bool ok = kShape[i] == '0' ? IsDigit(line[i]) : line[i] == kShape[i];
        if (!ok) return std::nullopt;
    }
    return std::string(line.substr(kShape.size()));
}

// Replaces the line numbers of "function(123)", "module (123)",
// "(function):123" and a leading "module:123" or "module: 123:" by "N".
std::string WithoutLineNumbers(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size() && IsNameChar(text[at])) ++at;
    // This is the leading-name case: a run of name characters that does not start with a digit,
    // followed by ':'. Example: "updater:42 msg" gives at=7 and digits=2, so out becomes
    // "updater:N" and at moves to 10. After ": " the digits must be followed by another ':', or
    // the match is dropped.
    if (at > 0 && !IsDigit(text[0]) && at < text.size() && text[at] == ':') {
        // "module:123" or "module: 123:".
        const bool blank = text.substr(at, 2) == ": ";
        size_t digits = DigitsAt(text.substr(at + (blank ? 2 : 1)));
        if (digits > 0 && blank && text.substr(at + 2 + digits, 1) != ":") digits = 0;
        if (digits > 0) {
            out.append(text.substr(0, at)).append(blank ? ": N" : ":N");
            at += (blank ? 2 : 1) + digits;
        } else {
            // There is no number after the colon. out is still empty, so the scan restarts at 0
            // and nothing is lost.
            at = 0;
        }
    } else {
        at = 0;
    }
    // Copies the rest one character at a time and replaces only the two bracketed shapes. Any
    // other digit run is copied unchanged.
    for (; at < text.size(); ++at) {
        // "name):123" after a function name in brackets.
        if (text[at] == ':' && at > 0 && text[at - 1] == ')') {
            // at is left on the last digit, and the loop's ++at then moves past it.
            size_t digits = DigitsAt(text.substr(at + 1));
            if (digits > 0) {
                out += ":N";
                at += digits;
                continue;
            }
        }
        // Example: in "main(123): x" the '(' at 4 follows 'n', digits=3 and text[8] is ')'. "(N)"
        // is appended and at jumps to 8, which ++at skips. A single blank before '(' ("module
        // (12)") is accepted. "f(12" with no ')' is copied as is.
        if (text[at] == '(' && at > 0 && (IsNameChar(text[at - 1]) || (at > 1 && text[at - 1] == ' ' && IsNameChar(text[at - 2])))) {
            size_t digits = DigitsAt(text.substr(at + 1));
            if (digits > 0 && at + 1 + digits < text.size() && text[at + 1 + digits] == ')') {
                out += "(N)";
                at += 1 + digits;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

// Reads until end of file or an error, and retries on EINTR. On the blocking output pipe this
// waits until every holder of the write end has closed it. On the non-blocking FIFO it returns
// what is already buffered.
std::string ReadAvailable(int fd) {
    std::string bytes;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

} // namespace

// Worked numbers: entries=2 gives A 0, 10, 100, then P 0, 10, 20, then P 30 and P 35 (30 plus 5
// per entry), then P 60, which is eleven records.
std::vector<std::string> ProgressToWrite(int entries) {
    std::vector<std::string> records = {Record('A', 0), Record('A', 10), Record('A', 100),
                                        Record('P', 0), Record('P', 10), Record('P', 20)};
    for (int i = 0; i < entries; ++i) records.push_back(Record('P', 30 + 5 * i));
    records.push_back(Record('P', 60));
    return records;
}

// After the write-start records come P 100, C 0 and C 100, then R 0 twice.
std::vector<std::string> SuccessProgress(int entries) {
    return Lines(ProgressToWrite(entries), Record('P', 100), Record('C', 0), Record('C', 100), Record('R', 0),
                 Record('R', 0));
}

namespace {

// The default flash of each board kind as the updater logs it, in
// directory (and device) order.
struct Partition {
    // The name is the partition as logged and also the suffix of its backup file, mtd_<name>. The
    // image is the package file that the plan line looks for.
    const char *name;
    const char *image;
    const char *entry;    // its line in the FIS directory listing
    const char *planLine; // its PATCHINFO line
};
// A row's index is its mtd device number in SysBackup, so rows must stay in device order.
const Partition kStandard[] = {
    {"RedBoot", "RedBoot.msys", "[RedBoot]  0xFF000000  0x00040000  0x0003A448",
     "PATCHINFO: part[RedBoot] file[RedBoot.msys] start = [0xFF000000] size[0x262144] datalen=[0x0003A448] "
     "nblock[4] balance[0] fneedupdate[0]"},
    {"zImage", "zImage", "[zImage]  0xFF040000  0x00200000  0x001C5EDA",
     "PATCHINFO: part[zImage] file[zImage] start = [0xFF040000] size[0x2097152] datalen=[0x001C5EDA] "
     "nblock[29] balance[3] fneedupdate[0]"},
    {"rd.gz", "rd.bin", "[rd.gz]  0xFF240000  0x00500000  0x004AEE2C",
     "PATCHINFO: part[rd.gz] file[rd.bin] start = [0xFF240000] size[0x5242880] datalen=[0x004AEE2C] "
     "nblock[75] balance[5] fneedupdate[0]"},
    {"AllLib.tgz", "AllLib.tgz", "[AllLib.tgz]  0xFF740000  0x00800000  0x006F3C15",
     "PATCHINFO: part[AllLib.tgz] file[AllLib.tgz] start = [0xFF740000] size[0x8388608] datalen=[0x006F3C15] "
     "nblock[112] balance[16] fneedupdate[0]"},
    {"vendor", "vendor", "[vendor]  0xFFF40000  0x00010000  0x0000C000",
     "PATCHINFO: part[vendor] file[vendor] start = [0xFFF40000] size[0x65536] datalen=[0x0000C000] "
     "nblock[1] balance[0] fneedupdate[0]"},
    {"vexacfg", "vexacfg", "[vexacfg]  0xFFF50000  0x00090000  0x0005A3C0",
     "PATCHINFO: part[vexacfg] file[vexacfg] start = [0xFFF50000] size[0x589824] datalen=[0x0005A3C0] "
     "nblock[6] balance[3] fneedupdate[0]"},
    {"RedBoot Config", "RedBoot Config", "[RedBoot Config]  0xFFFE0000  0x00010000  0x00001000",
     "PATCHINFO: part[RedBoot Config] file[RedBoot Config] start = [0xFFFE0000] size[0x65536] "
     "datalen=[0x00001000] nblock[1] balance[0] fneedupdate[0]"},
    {"FIS Directory", "FIS Directory", "[FIS Directory]  0xFFFF0000  0x00010000  0x00000800",
     "PATCHINFO: part[FIS Directory] file[FIS Directory] start = [0xFFFF0000] size[0x65536] "
     "datalen=[0x00000800] nblock[1] balance[0] fneedupdate[0]"},
};
const Partition kJunior[] = {
    {"RedBoot", "RedBoot.msys", "[RedBoot]  0xFFF00000  0x00040000  0x0003A448",
     "PATCHINFO: part[RedBoot] file[RedBoot.msys] start = [0xFFF00000] size[0x262144] datalen=[0x0003A448] "
     "nblock[4] balance[0] fneedupdate[0]"},
    {"zImage", "zImage", "[zImage]  0xFFE00000  0x000D0000  0x000C5EDA",
     "PATCHINFO: part[zImage] file[zImage] start = [0xFFE00000] size[0x851968] datalen=[0x000C5EDA] "
     "nblock[13] balance[0] fneedupdate[0]"},
    {"rd.gz", "rd.bin", "[rd.gz]  0xFFF40000  0x000B0000  0x000AEE2C",
     "PATCHINFO: part[rd.gz] file[rd.bin] start = [0xFFF40000] size[0x720896] datalen=[0x000AEE2C] "
     "nblock[11] balance[0] fneedupdate[0]"},
    {"vendor", "vendor", "[vendor]  0xFFED0000  0x00010000  0x00010000",
     "PATCHINFO: part[vendor] file[vendor] start = [0xFFED0000] size[0x65536] datalen=[0x00010000] "
     "nblock[1] balance[0] fneedupdate[0]"},
    {"RedBoot Config", "RedBoot Config", "[RedBoot Config]  0xFFEE0000  0x00010000  0x00010000",
     "PATCHINFO: part[RedBoot Config] file[RedBoot Config] start = [0xFFEE0000] size[0x65536] "
     "datalen=[0x00010000] nblock[1] balance[0] fneedupdate[0]"},
    {"FIS Directory", "FIS Directory", "[FIS Directory]  0xFFFF0000  0x00010000  0x00000600",
     "PATCHINFO: part[FIS Directory] file[FIS Directory] start = [0xFFFF0000] size[0x65536] "
     "datalen=[0x00000600] nblock[1] balance[0] fneedupdate[0]"},
};

// count must match the length of the array behind rows. LayoutOf hardcodes 6 and 8, so adding a
// row also means changing the count there.
struct Layout {
    const Partition *rows;
    int count;
};
// Every board other than kJunior gets the standard table.
Layout LayoutOf(Board board) {
    if (board == Board::kJunior) return {kJunior, 6};
    return {kStandard, 8};
}

} // namespace

std::vector<std::string> SysFisDirectory(Board board) {
    const Layout layout = LayoutOf(board);
    std::vector<std::string> log = {"number of partitions = [" + std::to_string(layout.count) + "]"};
    for (int i = 0; i < layout.count; ++i) log.push_back(layout.rows[i].entry);
    // From the first image partition (zImage) to the end of the directory.
    log.push_back(board == Board::kJunior ? "flashsize = 0x00200000, eraseblock = 0x00010000"
                                          : "flashsize = 0x00FC0000, eraseblock = 0x00010000");
    return log;
}

std::vector<std::string> SysPlanRowWithoutImage(int row, Board board) {
    // row is not range-checked. It must be below the layout's count: 8 for standard, 6 for junior.
    const Partition &p = LayoutOf(board).rows[row];
    return {"UPDTInitPatchInfo(N): file [" + std::string(p.image) + "] not included in the patch package ",
            p.planLine};
}

std::vector<std::string> SysBackup(const std::string &workDir, Board board, const std::string &backupWord) {
    const Layout layout = LayoutOf(board);
    // Only the rm/mkdir command uses BACKUPWORD. The dd lines below always spell the path as
    // workDir/b@ckup.
    const std::string word = backupWord.empty() ? workDir + "/b@ckup" : backupWord;
    std::vector<std::string> log = {"szCmd=[/bin/rm -rf " + word + "; /bin/mkdir -p " + word + "]"};
    for (int i = 0; i < layout.count; ++i)
        log.push_back("UPDTBackupOldPartition(N): command=[/bin/dd if=\"/dev/mtd" + std::to_string(i) + "\" of=\"" +
                      workDir + "/b@ckup/mtd_" + layout.rows[i].name + "\" bs=16384]");
    return log;
}

std::vector<std::string> SysFlashNothing(const std::string &workDir, Board board, bool group,
                                         const std::string &backupWord) {
    const Layout layout = LayoutOf(board);
    // The expected order is: the directory, one plan pair per row, the backup (left out for a
    // group), one skip line per row, and then the reinstall flag line.
    std::vector<std::string> log = SysFisDirectory(board);
    for (int i = 0; i < layout.count; ++i) log = Lines(log, SysPlanRowWithoutImage(i, board));
    if (!group) log = Lines(log, SysBackup(workDir, board, backupWord));
    for (int i = 0; i < layout.count; ++i)
        log.push_back("UPDTDoPatch: skip updating [" + std::string(layout.rows[i].name) + "]");
    log.push_back("main(N): Turn on the reinstall library flag...!!");
    return log;
}

// Replaces an existing key's value in place, so file order is kept; a new key goes to the end.
// Setting nullopt keeps the key's slot but Text leaves it out, so a later Set puts it back in the
// same position.
VersionKeys &VersionKeys::Set(const std::string &key, std::optional<std::string> value) {
    for (auto &[name, old] : keys) {
        if (name == key) {
            old = std::move(value);
            return *this;
        }
    }
    keys.emplace_back(key, std::move(value));
    return *this;
}

std::string VersionKeys::Text() const {
    std::string text;
    for (auto &[name, value] : keys)
        if (value) text += name + "=\"" + *value + "\"\n";
    return text;
}

std::string InstalledVersion(const std::string &build, const std::string &major) {
    return "majorversion=\"" + major + "\"\nminorversion=\"3\"\nbuildphase=\"GM\"\nbuildnumber=\"" + build + "\"\n";
}

// On a failed ASSERT this void function returns early, so no updater copy or VERSION file is
// written. The failure is recorded as fatal for the calling test.
void MakePackage(const std::string &dir, const std::string &version) {
    std::error_code error;
    fs::create_directories(dir, error);
    ASSERT_FALSE(error) << "cannot make " << dir << ": " << error.message();
    fs::copy_file(UPDATER_BINARY, dir + "/updater", fs::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << "cannot copy the updater into " << dir << ": " << error.message();
    boardtest::WriteFile(dir + "/VERSION", version);
}

RunResult RunUpdater(const RunOptions &options) {
    RunResult run;
    int progressFd = -1;
    if (options.recordProgress) {
        // Every record the updater writes arrives in the pipe in order;
        // the test holds its reading end so that nothing is lost.
        unlink(kProgress);
        // The unlink comes first so that a leftover file does not make mkfifo fail.
        if (mkfifo(kProgress, 0644) != 0) {
            ADD_FAILURE() << "mkfifo " << kProgress << ": " << std::strerror(errno);
            return run;
        }
        // A read-only, non-blocking open returns at once even without a writer. Holding this end
        // open means the updater's opens for writing find a reader.
        progressFd = open(kProgress, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (progressFd < 0) {
            ADD_FAILURE() << "open " << kProgress << ": " << std::strerror(errno);
            return run;
        }
    }
    int out[2];
    // Both ends are close-on-exec. The child's dup2 onto stdout clears the flag on that copy only.
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        if (progressFd >= 0) close(progressFd);
        return run;
    }
    std::vector<std::string> args;
    // The pointers in argv point into args, so args must stay alive until execv.
    args.push_back(options.argv0.empty() ? options.program : options.argv0);
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Flushing before fork keeps buffered stdio output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // A process group of its own, as the web server starts it: a kill
        // plan stops it and its commands, never the test.
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        // Started as from a shell: with standard input, output and error.
        close_range(3, ~0U, 0);
        // Exit codes 126 (setup failed) and 127 (exec failed) reach the test as the updater's exit
        // status.
        if (chdir(options.cwd.c_str()) != 0) _exit(126);
        // The soft and hard limits are both set to maxFiles, so the updater cannot raise the limit
        // back.
        struct rlimit files = {options.maxFiles, options.maxFiles};
        if (options.maxFiles) {
            if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
            // A leak check at exit would need descriptors of its own.
            const char *asan = getenv("ASAN_OPTIONS");
            std::string asanOptions = std::string(asan ? asan : "") + ":detect_leaks=0";
            setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        }
        execv(options.program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must close its write end before reading, or ReadAvailable would never see end of
    // file.
    close(out[1]);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    } else {
        // Output is read before waiting so that a child whose output exceeds the pipe buffer does
        // not block forever.
        run.out = ReadAvailable(out[0]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!options.mayBeKilled) {
            EXPECT_TRUE(WIFEXITED(status)) << "the updater ended with status " << status;
        }
        // status stays -1 when the child did not exit normally, and signal stays 0 unless a signal
        // ended it.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // The commands it was running die with it; wait until they are
        // gone (reaping them when they were handed to this process).
        for (int i = 0; i < 5000 && kill(-child, 0) == 0; ++i) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            usleep(1000);
        }
    }
    close(out[0]);
    if (progressFd >= 0) {
        // The FIFO is read only after the updater and its group are gone.
        run.progress = SplitProgress(ReadAvailable(progressFd));
        close(progressFd);
    }
    return run;
}

std::vector<std::string> UpdateLogMessages() {
    std::vector<std::string> messages;
    // A missing update log gives an empty list without a failure.
    auto text = ReadIfExists(kUpdateLog);
    if (!text) return messages;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto message = LogMessage(line)) messages.push_back(std::move(*message));
        else ADD_FAILURE() << "update log line without its time stamp: \"" << line << "\"";
    }
    // getline would accept an unterminated last line, so the final newline is checked separately.
    EXPECT_TRUE(text->empty() || text->back() == '\n') << "the update log does not end with a newline";
    return messages;
}

std::vector<std::string> ErrorLog() {
    std::vector<std::string> messages;
    for (auto &message : boardtest::SyslogMessages(LOG_ERR)) messages.push_back(WithoutLineNumbers(message));
    return messages;
}

std::optional<std::string> ReadIfExists(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // The stream is opened in binary, so the bytes come back unchanged.
    content << in.rdbuf();
    return content.str();
}

void ResetBoard() {
    auto &saved = SavedFiles();
    // The snapshot is taken only on the first call, while the board is as it was made. Later calls
    // restore from it.
    if (saved.empty()) {
        for (const char *path : kBoardFiles) saved[path] = ReadIfExists(path);
    }
    std::error_code ignored;
    for (auto &[path, content] : saved) {
        // remove_all runs first so that a path that became a directory, or that was missing in the
        // snapshot, ends up absent. Errors are ignored.
        fs::remove_all(path, ignored);
        if (content) boardtest::WriteFile(path, *content);
    }
    for (const char *path :
         {kProgress, kMessage, kUpdateLog, "/volume1/VexaUpgrade.tar.gz", "/.NormalShutdown", "/var/services/photo"})
        fs::remove_all(path, ignored);
    fs::remove_all(kPackageDir, ignored);
    // Clears each kernel state key that scenarios set, along with the commands the board recorded
    // and its system log, so a scenario sees only its own run.
    for (const char *key : kKernelKeys) boardtest::ClearKernelState(key);
    boardtest::ClearRecordedCommands();
    boardtest::SyslogClear();
}

} // namespace scenario
