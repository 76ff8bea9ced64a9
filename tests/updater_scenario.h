// Scenario support: runs the real updater binary inside the board, from an
// update package directory, and reads back what it left for the web
// interface, the administrator and the system log.
#ifndef UPDATER_SCENARIO_H
#define UPDATER_SCENARIO_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scenario {

// The package directory the tests use unless they say otherwise.
inline constexpr const char *kPackageDir = "/volume1/pkg";

// Texts of the updater that most scenarios expect.
inline const std::string kLogStart = "Start of the update...";
inline const std::string kDone = "Congratulation!! The update has been completed!!";
inline const std::string kSysStart = "main(N): Start of the updater...";
inline const std::string kSysNotJunior = "This is not junior, gszDevMtdPartition=[/dev/mtd7]";
inline const std::string kSysJunior = "This is junior, gszDevMtdPartition=[/dev/mtd5]";
// The board's kernel answers the driver-buffer call with ENOSYS by default.
inline const std::string kSysReserveNoCall = "main(N): fail to malloc mtd driver buffer, error = 38";
inline const std::string kSysFreeNoCall = "main(N): fail to free mtd driver buffer, error = 38";
// The migrations before flashing on the default board, whose factory
// settings have no "maxshares": from installed builds up to 681 the USB
// backup migration logs that and does nothing (the others log nothing).
inline const std::string kSysUsbBackupNoMaxShares =
    "updater:N VLIBFileGetKeyValue() failed!! szFile=[/etc.defaults/vexainfo.conf], szKey=[maxshares], "
    "vexaerr=[0x2000]";
inline std::vector<std::string> SysMigrationsBeforeFlash(int installedBuild) {
    if (installedBuild <= 681) return {kSysUsbBackupNoMaxShares};
    return {};
}
inline std::string SysRemoveBackup(const std::string &workDir) { return "szCmd=[/bin/rm -rf " + workDir + "/b@ckup]"; }
inline std::string Failed(int result) {
    return "Failed to accomplish the update! (errno = " + std::to_string(result) + ")";
}
// One progress record as the web interface reads it.
inline std::string Record(char stage, int percent) {
    return std::string(1, stage) + ":" + std::to_string(percent) + ":      ";
}
// The records of an update up to the start of the write pass ("P" 60),
// on a board whose FIS directory has ENTRIES entries, all backed up.
std::vector<std::string> ProgressToWrite(int entries);
// The records of a complete update whose package holds no images, on such
// a board.
std::vector<std::string> SuccessProgress(int entries);
// The same on the standard board (eight entries).
inline const std::vector<std::string> kSuccessProgress = SuccessProgress(8);

// The lines and line lists of PARTS, one after the other.
inline void AppendLines(std::vector<std::string> &out, const std::vector<std::string> &lines) {
    out.insert(out.end(), lines.begin(), lines.end());
}
inline void AppendLines(std::vector<std::string> &out, const std::string &line) { out.push_back(line); }
inline void AppendLines(std::vector<std::string> &out, const char *line) { out.emplace_back(line); }
template <typename... Parts>
std::vector<std::string> Lines(const Parts &...parts) {
    std::vector<std::string> out;
    (AppendLines(out, parts), ...);
    return out;
}

// The board's flash as `boardsim create` lays it out by default.
enum class Board { kStandard, kJunior };

// The system-log lines of the flash stage on the default flash of BOARD.
// The FIS directory ("number of partitions", one line per entry) and the
// flash size line of the plan:
std::vector<std::string> SysFisDirectory(Board board = Board::kStandard);
// The two plan lines of row ROW when its image is not in the package:
std::vector<std::string> SysPlanRowWithoutImage(int row, Board board = Board::kStandard);
// The backup of every partition into WORKDIR/b@ckup, which the shell
// command names BACKUPWORD (default: WORKDIR/b@ckup as it is):
std::vector<std::string> SysBackup(const std::string &workDir, Board board = Board::kStandard,
                                   const std::string &backupWord = "");
// The whole flash stage when the package holds no images: the directory,
// the plan, the backup (unless GROUP), no partition written, up to "Turn
// on the reinstall library flag".
std::vector<std::string> SysFlashNothing(const std::string &workDir, Board board = Board::kStandard,
                                         bool group = false, const std::string &backupWord = "");

// Keys of a package's VERSION file, in file order; a key whose value is
// nullopt is left out.
struct VersionKeys {
    std::vector<std::pair<std::string, std::optional<std::string>>> keys = {
        {"unique", "quillmar_powerpc_k310+_1hd"},
        {"majorversion", "2"},
        {"minorversion", "3"},
        {"buildphase", "GM"},
        {"buildnumber", "901"},
        {"extractsize", "1024"},
    };
    VersionKeys &Set(const std::string &key, std::optional<std::string> value);
    std::string Text() const;
};

// The installed firmware's version file for MAJOR.MINOR.PHASE.BUILD.
std::string InstalledVersion(const std::string &build, const std::string &major = "2");

// Makes DIR an update package: the updater binary and a VERSION file.
void MakePackage(const std::string &dir, const std::string &version = VersionKeys().Text());

struct RunResult {
    int status = -1;                   // exit status, 0..255 (-1 when killed)
    int signal = 0;                    // the signal that killed it, or 0
    std::vector<std::string> progress; // every progress record written, in order
    std::string out;                   // standard output
};

struct RunOptions {
    std::string program = std::string(kPackageDir) + "/updater"; // the binary run
    std::string argv0;           // argument 0; empty: the program's path
    std::vector<std::string> args;
    std::string cwd = "/";       // where it is started from
    // Record every progress write (the progress file is a pipe the test
    // reads); otherwise the progress file is left as the test made it.
    bool recordProgress = true;
    // Limit of open descriptors of the updater (0: unchanged).
    unsigned maxFiles = 0;
    // A kill plan may stop it (its process group, which is its own: a
    // kill plan kills the group of the process that meets it).
    bool mayBeKilled = false;

    RunOptions &Program(std::string path) { return program = std::move(path), *this; }
    RunOptions &Argv0(std::string text) { return argv0 = std::move(text), *this; }
    RunOptions &Args(std::vector<std::string> list) { return args = std::move(list), *this; }
    RunOptions &Cwd(std::string dir) { return cwd = std::move(dir), *this; }
    RunOptions &KeepProgressFile() { return recordProgress = false, *this; }
    RunOptions &MaxFiles(unsigned n) { return maxFiles = n, *this; }
    RunOptions &MayBeKilled() { return mayBeKilled = true, *this; }
};

// Runs the updater as a child process and waits for it.
RunResult RunUpdater(const RunOptions &options = RunOptions());

// The messages of the update log, each line checked for its time stamp.
std::vector<std::string> UpdateLogMessages();

// The board's error-priority system-log messages, with the line numbers of
// source locations replaced by "N" ("main(N): ...", "updater:N ...").
std::vector<std::string> ErrorLog();

// Restores the board's settings and version files, empties the reporting
// files, the system log record and the kernel state keys the tests use.
void ResetBoard();

// Whole-file content of PATH, or nullopt when it does not exist.
std::optional<std::string> ReadIfExists(const std::string &path);

} // namespace scenario

#endif
