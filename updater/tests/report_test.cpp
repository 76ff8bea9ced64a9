// The updater's reporting channels: the progress file written in place under
// its lock, the update log, the message file, command execution and the
// message keys of the result codes.
#include "board_test.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

using boardtest::FileExists;
using boardtest::ReadFile;
using boardtest::WriteFile;

namespace {

int RealFlock(int fd, int operation) { return static_cast<int>(syscall(SYS_flock, fd, operation)); }

// Another process that holds an exclusive lock on a file until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string &path) {
        int ready[2], command[2];
        if (pipe(ready) != 0 || pipe(command) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(command[1]);
            int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
            char ok = fd >= 0 && RealFlock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            // "r": release the lock and confirm; end of input: exit.
            while (read(command[0], &c, 1) == 1) {
                ok = RealFlock(fd, LOCK_UN) == 0 ? 'y' : 'n';
                if (write(ready[1], &ok, 1) != 1) _exit(1);
            }
            _exit(0);
        }
        close(ready[1]);
        close(command[0]);
        ready_ = ready[0];
        command_ = command[1];
        char ok = 'n';
        holding_ = pid_ > 0 && read(ready_, &ok, 1) == 1 && ok == 'y';
    }
    ~LockHolder() {
        if (command_ >= 0) close(command_);
        if (ready_ >= 0) close(ready_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool Holding() const { return holding_; }
    // Returns once the other process has released the lock.
    bool Release() {
        char c = 'r', ok = 'n';
        holding_ = !(write(command_, &c, 1) == 1 && read(ready_, &ok, 1) == 1 && ok == 'y');
        return !holding_;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    int command_ = -1;
    bool holding_ = false;
};

// What the writer does with the lock and the pauses between its attempts,
// seen through the C library calls it makes.
struct LockWatch {
    bool active = false;
    int lockAttempts = 0;
    int sleeps = 0;
    // The holder lets go during this pause (counted from 1); 0: never.
    int releaseAtSleep = 0;
    LockHolder *holder = nullptr;
    // The file's content at the moment the writer released its lock.
    std::string path;
    std::optional<std::string> contentAtUnlock;
};
LockWatch gWatch;

std::optional<std::string> ReadIfExists(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string content;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    std::fclose(file);
    return content;
}

} // namespace

// The writer's pauses and lock calls resolve to these in this binary.
extern "C" int usleep(useconds_t us) {
    if (gWatch.active) {
        ++gWatch.sleeps;
        if (gWatch.holder && gWatch.sleeps == gWatch.releaseAtSleep) gWatch.holder->Release();
    }
    struct timespec pause = {0, static_cast<long>(us) * 1000};
    return nanosleep(&pause, nullptr);
}

extern "C" int flock(int fd, int operation) noexcept {
    if (gWatch.active) {
        if (operation & LOCK_EX) ++gWatch.lockAttempts;
        if (operation == LOCK_UN) gWatch.contentAtUnlock = ReadIfExists(gWatch.path);
    }
    return RealFlock(fd, operation);
}

namespace {

// ---- Progress file -------------------------------------------------------

struct ProgressCase {
    const char *name;
    std::optional<std::string> before; // earlier content of the file
    std::vector<std::pair<char, int>> records;
    std::string expected;
};

TEST(ProgressFile, RecordsOverwriteInPlace) {
    const std::vector<ProgressCase> cases = {
        {"first record", std::nullopt, {{'A', 0}}, "A:0:      "},
        {"negative result", std::nullopt, {{'P', -20}}, "P:-20:      "},
        // The shorter record leaves the last two blanks of the longer one.
        {"finished over patching", std::nullopt, {{'P', 100}, {'R', 0}}, "R:0:        "},
        {"whole run", std::nullopt, {{'A', 0}, {'A', 10}, {'A', 100}, {'P', 0}, {'P', 60}, {'C', 100}, {'R', 0}},
         "R:0:" + std::string(8, ' ')},
        {"never truncated", std::string("0123456789ABCDEF\n"), {{'C', 0}}, "C:0:      ABCDEF\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(SZF_UPDATE_PROGRESS);
        if (c.before) WriteFile(SZF_UPDATE_PROGRESS, *c.before);
        for (auto [stage, percent] : c.records) UPDTProgressSet(stage, percent);
        EXPECT_EQ(ReadFile(SZF_UPDATE_PROGRESS), c.expected);
    }
    EXPECT_EQ(std::string("R:0:        ").size(), 12u);
}

class LockedWrite : public ::testing::Test {
protected:
    static constexpr const char *kPath = SZF_UPDATE_PROGRESS;
    static constexpr const char *kOld = "P:100:      ";
    static constexpr const char *kNew = "R:0:      ";

    void SetUp() override {
        WriteFile(kPath, kOld);
        gWatch = LockWatch{};
        gWatch.path = kPath;
    }
    void TearDown() override { gWatch = LockWatch{}; }

    int Write(int wait) {
        gWatch.active = true;
        int result = UPDTFileWriteLocked(kPath, kNew, wait);
        gWatch.active = false;
        return result;
    }
};

TEST_F(LockedWrite, FreeLockWritesAtOnceAndFlushesBeforeUnlocking) {
    EXPECT_EQ(Write(1), 0);
    EXPECT_EQ(gWatch.lockAttempts, 1);
    EXPECT_EQ(gWatch.sleeps, 0);
    // Readers take the lock: the record must be in the file before it is free.
    EXPECT_EQ(gWatch.contentAtUnlock, std::optional<std::string>("R:0:        "));
    EXPECT_EQ(ReadFile(kPath), "R:0:        ");

    // A missing file is created, and the record is in it before the unlock too.
    unlink(kPath);
    EXPECT_EQ(Write(0), 0);
    EXPECT_EQ(gWatch.contentAtUnlock, std::optional<std::string>(kNew));
    EXPECT_EQ(ReadFile(kPath), kNew);
}

TEST_F(LockedWrite, LockHeldBrieflyByAnotherProcessIsRetried) {
    // The holder lets go during the n-th pause; the writer's next attempt gets
    // the lock. Attempts: the first, one at once, then one after each pause.
    for (int releaseAt : {1, 5, 19}) {
        SCOPED_TRACE(releaseAt);
        SetUp();
        LockHolder holder(kPath);
        ASSERT_TRUE(holder.Holding());
        gWatch.holder = &holder;
        gWatch.releaseAtSleep = releaseAt;
        EXPECT_EQ(Write(1), 0);
        EXPECT_EQ(gWatch.sleeps, releaseAt);
        EXPECT_EQ(gWatch.lockAttempts, releaseAt + 2);
        EXPECT_EQ(ReadFile(kPath), "R:0:        ");
    }
}

TEST_F(LockedWrite, LockHeldThroughAllAttemptsReplacesTheHeldFile) {
    struct Case {
        int wait;
        int releaseAtSleep; // 0: never
        int attempts;
        int sleeps;
        int result;
        const char *content;
    };
    // 21 attempts and 20 pauses, the last one after the last refusal; a lock
    // freed during that last pause comes too late. The holder may be anyone
    // (a read-only open is enough to lock): the record then goes into a new
    // file, locked (one attempt more) and renamed over the held one, so that
    // the reader finds the record the updater reached. Without wait: one
    // attempt, and the record is skipped.
    for (const Case &c : {Case{1, 0, 22, 20, 0, kNew}, Case{1, 20, 22, 20, 0, kNew}, Case{0, 0, 1, 0, -2, kOld}}) {
        SCOPED_TRACE(testing::Message() << "wait " << c.wait << " release at " << c.releaseAtSleep);
        SetUp();
        boardtest::SyslogClear();
        LockHolder holder(kPath);
        ASSERT_TRUE(holder.Holding());
        gWatch.holder = &holder;
        gWatch.releaseAtSleep = c.releaseAtSleep;
        EXPECT_EQ(Write(c.wait), c.result);
        EXPECT_EQ(gWatch.lockAttempts, c.attempts);
        EXPECT_EQ(gWatch.sleeps, c.sleeps);
        EXPECT_EQ(ReadFile(kPath), c.content);
        if (c.result == 0) {
            struct stat st {};
            ASSERT_EQ(lstat(kPath, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            const auto warnings = boardtest::SyslogMessages(LOG_WARNING);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("/tmp/update.progress was held locked by another, replaced"), std::string::npos);
        }
    }
    // A skipped record does not keep the next one out.
    SetUp();
    EXPECT_EQ(Write(1), 0);
    EXPECT_EQ(ReadFile(kPath), "R:0:        ");
}

TEST(LockedWriteErrors, UnopenableFileAndMissingArguments) {
    EXPECT_EQ(UPDTFileWriteLocked("/tmp/no-such-dir/update.progress", "A:0:      ", 1), -1);
    EXPECT_EQ(UPDTFileWriteLocked(nullptr, "A:0:      ", 1), -1);
    EXPECT_EQ(UPDTFileWriteLocked(SZF_UPDATE_PROGRESS, nullptr, 1), -1);
}

// ---- Reporting files in "/tmp": never through a link, never another's ------

// What another user may have left at a reporting file's name.
enum class Planted { kNothing, kLinkToRootFile, kDanglingLink, kOtherUsersFile, kDirectory, kFifo, kOwnWideFile };

// Plants at path; the root file a link points at is kTarget.
constexpr const char *kTarget = "/etc/report.target";
constexpr const char *kAbsent = "/etc/report.absent";
void Plant(const std::string &path, Planted planted) {
    unlink(path.c_str());
    rmdir(path.c_str());
    switch (planted) {
    case Planted::kNothing: break;
    case Planted::kLinkToRootFile: ASSERT_EQ(symlink(kTarget, path.c_str()), 0); break;
    case Planted::kDanglingLink: ASSERT_EQ(symlink(kAbsent, path.c_str()), 0); break;
    case Planted::kOtherUsersFile:
        WriteFile(path, "theirs\n");
        ASSERT_EQ(chown(path.c_str(), 1000, 100), 0);
        break;
    case Planted::kDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
        ASSERT_EQ(chown(path.c_str(), 1000, 100), 0);
        break;
    case Planted::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        ASSERT_EQ(chown(path.c_str(), 1000, 100), 0);
        break;
    case Planted::kOwnWideFile:
        WriteFile(path, "wide\n");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        break;
    }
}

// Checks that path is now a regular file of root, mode 0644, with one link,
// and that the link's target is untouched.
void ExpectOwnFile(const std::string &path) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(kTarget), "root:x:0:0\n");
    EXPECT_FALSE(FileExists(kAbsent));
}

TEST(ReportingFiles, WrittenOnlyAsRootsOwnFile0644WhateverStoodThereAndWhateverTheUmask) {
    const Planted kPlanted[] = {Planted::kNothing,   Planted::kLinkToRootFile, Planted::kDanglingLink,
                                Planted::kOtherUsersFile, Planted::kDirectory, Planted::kFifo,
                                Planted::kOwnWideFile};
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        for (Planted planted : kPlanted) {
            SCOPED_TRACE(testing::Message() << "umask " << mask << " planted " << static_cast<int>(planted));
            WriteFile(kTarget, "root:x:0:0\n");
            chmod(kTarget, 0644);
            const mode_t old = umask(mask);

            Plant(SZF_UPDATE_PROGRESS, planted);
            UPDTProgressSet('A', 0);
            ExpectOwnFile(SZF_UPDATE_PROGRESS);
            EXPECT_EQ(ReadFile(SZF_UPDATE_PROGRESS), "A:0:      ");

            Plant(SZF_UPDATE_MESSAGE, planted);
            EXPECT_EQ(UPDTMessageSet("Please reboot the system and upgrade immediately."), 0);
            ExpectOwnFile(SZF_UPDATE_MESSAGE);
            EXPECT_EQ(ReadFile(SZF_UPDATE_MESSAGE), "extramsg=\"Please reboot the system and upgrade immediately.\"\n");

            Plant(SZF_UPDATE_LOG, planted);
            UPDTLogLine("Start of the update...");
            ExpectOwnFile(SZF_UPDATE_LOG);
            EXPECT_NE(ReadFile(SZF_UPDATE_LOG).find("\tStart of the update...\n"), std::string::npos);
            umask(old);
        }
    }
    // Directories moved aside stay beside, under a new name.
    for (const char *dir : {"/tmp", "/var/log"}) std::system((std::string("rm -rf ") + dir + "/*.moved.*").c_str());
}

// ---- Update log ------------------------------------------------------------

TEST(UpdateLog, StartEmptiesOnlyALogLargerThanTheLimit) {
    struct Case {
        std::optional<size_t> size;
        std::optional<size_t> after;
    };
    for (const Case &c : {Case{10000, 10000}, Case{10001, 0}, Case{0, 0}, Case{std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.size ? std::to_string(*c.size) : "missing");
        unlink(SZF_UPDATE_LOG);
        const std::string content(c.size.value_or(0), 'x');
        if (c.size) WriteFile(SZF_UPDATE_LOG, content);
        UPDTLogInit();
        auto after = ReadIfExists(SZF_UPDATE_LOG);
        ASSERT_EQ(after.has_value(), c.after.has_value());
        if (after) {
            EXPECT_EQ(after->size(), *c.after);
            if (*c.after) {
                EXPECT_EQ(*after, content);
            }
        }
    }
}

TEST(UpdateLog, LinesCarryTheLocalTimeAndTheLiteralMessage) {
    unlink(SZF_UPDATE_LOG);
    UPDTLogLine(nullptr);
    EXPECT_FALSE(FileExists(SZF_UPDATE_LOG));

    WriteFile(SZF_UPDATE_LOG, "earlier\n");
    const time_t before = time(nullptr);
    UPDTLogLine("Start of the update...");
    UPDTLogLine("100% done %s %n %d");
    const time_t after = time(nullptr);

    const std::string log = ReadFile(SZF_UPDATE_LOG);
    std::smatch m;
    const std::regex line("earlier\n"
                          "(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d)\tStart of the update\\.\\.\\.\n"
                          "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\t100% done %s %n %d\n");
    ASSERT_TRUE(std::regex_match(log, m, line)) << log;
    // The stamp is the local time of the write.
    struct tm stamp = {};
    ASSERT_NE(strptime(m[1].str().c_str(), "%Y/%m/%d %H:%M:%S", &stamp), nullptr);
    stamp.tm_isdst = -1;
    const time_t written = mktime(&stamp);
    EXPECT_GE(written, before - 1);
    EXPECT_LE(written, after);
}

// ---- Message file ----------------------------------------------------------

TEST(MessageFile, ExtraMessageKeyIsSetAndReplaced) {
    unlink(SZF_UPDATE_MESSAGE);
    ASSERT_EQ(UPDTMessageSet("Please reboot the system and upgrade immediately."), 0);
    EXPECT_EQ(ReadFile(SZF_UPDATE_MESSAGE), "extramsg=\"Please reboot the system and upgrade immediately.\"\n");

    WriteFile(SZF_UPDATE_MESSAGE, "other=\"kept\"\nextramsg=\"old\"\n");
    ASSERT_EQ(UPDTMessageSet("To perform upgrade task, you have to REBOOT your Kelvara first."), 0);
    EXPECT_EQ(ReadFile(SZF_UPDATE_MESSAGE),
              "other=\"kept\"\nextramsg=\"To perform upgrade task, you have to REBOOT your Kelvara first.\"\n");

    EXPECT_EQ(UPDTMessageSet(nullptr), -1);
}

// ---- Command execution -------------------------------------------------------

TEST(Execute, FailuresAreLoggedWithTheCommandAndItsStatus) {
    struct Case {
        const char *command;
        int result;
        const char *logged; // the status in the log line; null: no line
    };
    const Case cases[] = {
        {"exit 0", 0, nullptr},
        {"echo ran > /tmp/execute.out", 0, nullptr},
        {"exit 1", -1, "1"},
        {"exit 255", -1, "255"},
        {"/bin/false; exit 3", -1, "3"},
        // A shell killed by a signal did not finish its command.
        {"kill -9 $$", -1, "137"},
        {"kill -TERM $$", -1, "143"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        boardtest::SyslogClear();
        EXPECT_EQ(UPDTExecute(c.command), c.result);
        const auto lines = boardtest::SyslogMessages(LOG_ERR);
        if (!c.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // The line number is the only part left open.
        EXPECT_EQ(std::regex_replace(lines[0], std::regex("^UPDTExecute\\(\\d+\\)"), "UPDTExecute(N)"),
                  std::string("UPDTExecute(N): failed to execute cmd=[") + c.command + "], ret = " + c.logged);
    }
    EXPECT_EQ(ReadFile("/tmp/execute.out"), "ran\n");

    boardtest::SyslogClear();
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    EXPECT_TRUE(boardtest::SyslogMessages(LOG_ERR).empty());
}

// ---- Message keys ------------------------------------------------------------

TEST(ResultMessageKeys, OneKeyForEachResultCode) {
    const char *const expected[] = {
        "upgrade_success",      "error_dirop",          "error_dirop",          "error_dirop",
        "error_bootmediaop",    "error_bootmediaop",    "error_read_ver",       "error_read_patch_ver",
        "error_read_mod",       "error_read_patch_mod", "error_version",        "error_model",
        "error_company",        "error_patch",          "error_update_unknown", "error_update_unknown",
        "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_update_unknown",
        "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_memory",
        "error_reboot",
    };
    static_assert(sizeof expected / sizeof expected[0] == UPDT_RESULT_COUNT);
    for (int code = 0; code < UPDT_RESULT_COUNT; ++code) {
        ASSERT_NE(SzUPDTResultMessageKey(code), nullptr) << code;
        EXPECT_STREQ(SzUPDTResultMessageKey(code), expected[code]) << code;
    }
    // An invalid option ends with -1, which has no key.
    EXPECT_EQ(SzUPDTResultMessageKey(-1), nullptr);
    EXPECT_EQ(SzUPDTResultMessageKey(UPDT_RESULT_COUNT), nullptr);
}

} // namespace
