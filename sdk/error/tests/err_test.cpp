// Error state and log helpers.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <syslog.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The error state is process-wide, so these first checks hold only while no earlier test in the
// process has set an error.
TEST(ErrorState, StartsClearAndRecordsCodeModuleAndLine) {
    EXPECT_EQ(VLIBErrGet(), 0);
    EXPECT_EQ(VLIBErrGetFile(), nullptr);
    EXPECT_EQ(VLIBErrGetLine(), 0);

    VLIBErrSet(ERR_NOT_FOUND, "file_get_key_value", 42);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_STREQ(VLIBErrGetFile(), "file_get_key_value");
    EXPECT_EQ(VLIBErrGetLine(), 42);

    VLIBErrSetCode(ERR_FAILED);
    EXPECT_EQ(VLIBErrGet(), ERR_FAILED);
    EXPECT_EQ(VLIBErrGetFile(), nullptr);
    EXPECT_EQ(VLIBErrGetLine(), 0);
}

// Returns the lines VLIBErrBacktracePuts prints; stdout is flushed before the capture ends so that
// buffered lines are included.
std::string CapturedBacktrace() {
    testing::internal::CaptureStdout();
    VLIBErrBacktracePuts();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

// Outside the anonymous namespace so that their names are exported and
// appear in the symbolised stack.
__attribute__((noinline)) void FailDeepInsideFirst() {
    VLIBErrSet(ERR_OPEN_FAILED, "first_module", 1);
    asm volatile(""); // keeps the call from becoming a tail call
}

__attribute__((noinline)) void FailDeepInsideSecond() {
    VLIBErrSet(ERR_WRITE_FAILED, "second_module", 2);
    asm volatile("");
}

namespace {

TEST(ErrorState, CapturesASymbolisedStackThatTheNextErrorReplaces) {
    FailDeepInsideFirst();
    std::string first = CapturedBacktrace();
    // The first captured frame is VLIBErrSet itself, because the stack is taken inside it.
    EXPECT_NE(first.find("VLIBErrSet"), std::string::npos) << first;
    EXPECT_NE(first.find("FailDeepInsideFirst"), std::string::npos) << first;

    FailDeepInsideSecond();
    std::string second = CapturedBacktrace();
    EXPECT_EQ(VLIBErrGet(), ERR_WRITE_FAILED);
    EXPECT_STREQ(VLIBErrGetFile(), "second_module");
    EXPECT_NE(second.find("FailDeepInsideSecond"), std::string::npos) << second;
    // Setting the second error freed the first stack, so the first caller no longer appears.
    EXPECT_EQ(second.find("FailDeepInsideFirst"), std::string::npos) << second;
    // Puts prints one line per frame, and at most VLIB_ERR_MAX_FRAMES frames are captured.
    EXPECT_LE(std::count(second.begin(), second.end(), '\n'), VLIB_ERR_MAX_FRAMES);

    VLIBErrBacktraceFree();
    // Once the texts are freed, Puts prints nothing.
    EXPECT_EQ(CapturedBacktrace(), "");
    // Freeing keeps the error itself.
    EXPECT_EQ(VLIBErrGet(), ERR_WRITE_FAILED);
}

TEST(ErrorState, BacktracePrintGoesToTheSystemLogAtErrorPriority) {
    // The log is cleared first so that only lines written by this print are inspected.
    boardtest::SyslogClear();
    VLIBErrSet(ERR_FAILED, "print_module", 7);
    VLIBErrBacktracePrint();
    auto lines = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_FALSE(lines.empty());
    bool sawSetter = false;
    for (const auto &line : lines) sawSetter |= line.find("VLIBErrSet") != std::string::npos;
    EXPECT_TRUE(sawSetter);
}

TEST(ErrorLogSet, AppendsOneLinePerCallAndCreatesTheFile) {
    const char *path = "/var/log/error_log_set.log";
    // The file is removed so the first call must create it. The % signs in the second text check
    // that the text is written as it stands, not used as a format.
    unlink(path);
    ASSERT_EQ(VLIBErrorLogSet(path, "first line"), 0);
    ASSERT_EQ(VLIBErrorLogSet(path, "second % line %s"), 0);
    EXPECT_EQ(boardtest::ReadFile(path), "first line\nsecond % line %s\n");
}

TEST(ErrorLogSet, RefusesMissingArgumentsAndUnopenablePaths) {
    const char *path = "/var/log/never_created.log";
    unlink(path);
    struct Case {
        const char *path;
        const char *text;
        int code;
    } cases[] = {
        {nullptr, "text", ERR_BAD_PARAMETERS},
        {path, nullptr, ERR_BAD_PARAMETERS},
        {"/no/such/directory/log", "text", ERR_OPEN_FAILED},
        {"/var/log", "text", ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        // The code is reset before each case so that a code left by the previous case cannot pass
        // the check.
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBErrorLogSet(c.path, c.text), -1);
        EXPECT_EQ(VLIBErrGet(), c.code);
        EXPECT_STREQ(VLIBErrGetFile(), "error_log_set");
    }
    // No refused call, not even the one with only a null text, may create the file.
    EXPECT_FALSE(boardtest::FileExists(path));
}

TEST(FileTruncateSync, EmptiesOrCreatesAndIgnoresWhatItCannotOpen) {
    const char *path = "/var/log/truncate_me.log";
    boardtest::WriteFile(path, "old contents\n");
    EXPECT_EQ(VLIBFileTruncateSync(path), 0);
    EXPECT_EQ(boardtest::ReadFile(path), "");

    unlink(path);
    EXPECT_EQ(VLIBFileTruncateSync(path), 0);
    EXPECT_TRUE(boardtest::FileExists(path));
    EXPECT_EQ(boardtest::ReadFile(path), "");

    EXPECT_EQ(VLIBFileTruncateSync(nullptr), 0);
    // Both a null path and a path that cannot be opened give 0 rather than an error.
    EXPECT_EQ(VLIBFileTruncateSync("/no/such/directory/file"), 0);
}

} // namespace
