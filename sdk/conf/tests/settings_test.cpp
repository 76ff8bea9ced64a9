// The settings helpers over the main and factory settings files.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs f in a child process (with none of this process's locks or
// remembered answers changed) and returns its exit status.
template <typename F>
int InChild(F f) {
    // Pending stdio output is flushed first, so that buffered text is not written twice, once by
    // the parent and once by the child.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child drops every lock hold it inherited, so a lock taken by the test beforehand
        // cannot make the child's own request succeed through nesting.
        VLIBFileLockCloseAll();
        // _exit ends the child without running exit handlers, so the child does not act as a
        // second test runner on its way out.
        _exit(f());
    }
    int status = 0;
    // -1 means the fork or the wait failed; since exit statuses lie between 0 and 255, it cannot
    // be mistaken for an answer from f.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True only when a fresh process can take the lock exclusively at once, which proves this process
// holds no shared or exclusive hold on it.
bool OtherProcessLocksVexaInfo() {
    return InChild([] { return VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, 0) == 0 ? 0 : 1; }) == 0;
}

TEST(VexaInfoSetKeyValue, WritesQuotedKeyLinesUnderTheLock) {
    // The file is removed so that the first call must create it.
    unlink(SZF_VEXA_INFO);
    ASSERT_EQ(VEXAINFOSetKeyValue("language", "enu"), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_VEXA_INFO), "language=\"enu\"\n");

    // A new key is appended after the existing lines, a known key is replaced where it stands, and
    // an empty value is still written as a quoted empty string.
    ASSERT_EQ(VEXAINFOSetKeyValue("maillang", "ger"), 0);
    ASSERT_EQ(VEXAINFOSetKeyValue("language", "jpn"), 0);
    ASSERT_EQ(VEXAINFOSetKeyValue("comment", ""), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_VEXA_INFO), "language=\"jpn\"\nmaillang=\"ger\"\ncomment=\"\"\n");
    // Released after every call.
    EXPECT_TRUE(OtherProcessLocksVexaInfo());
}

TEST(VexaInfoSetKeyValue, FailsWithoutTheLockOrArgumentsAndLeavesTheFile) {
    boardtest::WriteFile(SZF_VEXA_INFO, "language=\"enu\"\n");
    // A null key or a null value is refused before the lock is requested.
    EXPECT_EQ(VEXAINFOSetKeyValue(nullptr, "x"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(VLIBErrGetFile(), "conf_info_set_key_value");
    EXPECT_EQ(VEXAINFOSetKeyValue("language", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);

    // Held shared by this very process: the exclusive request is refused.
    ASSERT_EQ(VLIBFileLock(LOCK_VEXAINFO | LOCK_SHARED_NB, 0), 0);
    // The exclusive request meets this process's own shared hold and is refused without waiting,
    // so the file keeps its old content.
    EXPECT_EQ(VEXAINFOSetKeyValue("language", "fre"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_LOCK_FAILED);
    EXPECT_EQ(VLIBFileUnlock(LOCK_VEXAINFO), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_VEXA_INFO), "language=\"enu\"\n");
    // Once the shared hold is given back, nothing remains held.
    EXPECT_TRUE(OtherProcessLocksVexaInfo());
}

TEST(VexaInfoSetKeyValue, ReleasesTheLockWhenTheWriteFails) {
    unlink(SZF_VEXA_INFO);
    // A directory standing at the file's path makes the write fail after the lock has been taken.
    ASSERT_EQ(mkdir(SZF_VEXA_INFO, 0755), 0);
    EXPECT_EQ(VEXAINFOSetKeyValue("language", "enu"), -1);
    // The error is not a lock failure, so the failure came after locking, and the next check shows
    // the lock was still released.
    EXPECT_NE(VLIBErrGet(), ERR_LOCK_FAILED);
    EXPECT_TRUE(OtherProcessLocksVexaInfo());
    // The directory is removed so that later tests can write the file.
    ASSERT_EQ(rmdir(SZF_VEXA_INFO), 0);
}

TEST(SupportRaid, AnswersFromTheFactorySettings) {
    struct Case {
        const char *content; // null: no factory settings file
        int answer;
    } cases[] = {
        {"supportraid=\"yes\"\n", 1},
        {"supportraid=\"YES\"\n", 1},
        {"model=\"VS-2\"\nsupportraid=yes\n", 1},
        {"supportraid=\"no\"\n", 0},
        {"supportraid=\"\"\n", 0},
        {"supportraid=\"yess\"\n", 0},
        {"supportraid=\"yesss\"\n", 0}, // longer than the 5-byte buffer
        {"supportraid=\n", 0},
        {"model=\"VS-2\"\n", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        unlink(SZF_VEXA_INFO_DEFS);
        // When content is null the factory file stays absent.
        if (c.content) boardtest::WriteFile(SZF_VEXA_INFO_DEFS, c.content);
        // Each case in a fresh process: the answer is remembered.
        EXPECT_EQ(InChild([] { return VEXASupportRAID(); }), c.answer) << (c.content ? c.content : "no file");
    }
}

TEST(SupportRaid, RemembersTheFirstAnswer) {
    boardtest::WriteFile(SZF_VEXA_INFO_DEFS, "supportraid=\"yes\"\n");
    // 1 * 10 + 1 gives 11 only when the second call repeats the first answer; reading the
    // rewritten file would give 10.
    EXPECT_EQ(InChild([] {
                  int first = VEXASupportRAID();
                  boardtest::WriteFile(SZF_VEXA_INFO_DEFS, "supportraid=\"no\"\n");
                  return first * 10 + VEXASupportRAID();
              }),
              11);
}

TEST(ConfCodePageGet, ConvertsTheConfiguredCodepageForEachType) {
    boardtest::WriteFile(SZF_VEXA_INFO, "codepage=\"jpn\"\ncodepage_mediaservice=\"rus\"\n");
    struct Case {
        int type;
        int number;
    } cases[] = {
        {CODEPAGE_TYPE_WIN, 9},
        {CODEPAGE_TYPE_DOS, 9},
        {CODEPAGE_TYPE_MAC, 25},
        {CODEPAGE_TYPE_MEDIASERVICE, 14}, // its own key
    };
    // "jpn" converts to one number for the Windows and DOS types and to another for the Mac type,
    // while the media service type reads its own key, "rus".
    for (const Case &c : cases) {
        int number = -1;
        EXPECT_EQ(VEXAConfCodePageGet(c.type, &number), 0) << c.type;
        EXPECT_EQ(number, c.number) << c.type;
    }

    struct Value {
        const char *line;
        int type;
        int number;
    } values[] = {
        {"codepage=\"ENU\"\n", CODEPAGE_TYPE_MAC, 31},
        {"codepage=\"rus\"\n", CODEPAGE_TYPE_DOS, 8},
        {"codepage=utf8\n", CODEPAGE_TYPE_WIN, 0},
        {"codepage=\"utf8\"\n", CODEPAGE_TYPE_MAC, 16},
    };
    for (const Value &v : values) {
        // Each line replaces the whole file; the cases show that an upper-case value and an
        // unquoted value are both accepted.
        boardtest::WriteFile(SZF_VEXA_INFO, v.line);
        int number = -1;
        EXPECT_EQ(VEXAConfCodePageGet(v.type, &number), 0) << v.line;
        EXPECT_EQ(number, v.number) << v.line;
    }
}

TEST(ConfCodePageGet, FailsOnMissingEmptyOverlongOrUnknownValues) {
    struct Case {
        const char *content; // null: no settings file
        int type;
        int error;
    } cases[] = {
        {"language=\"enu\"\n", CODEPAGE_TYPE_WIN, ERR_NOT_FOUND},
        {"codepage=\"enu\"\n", CODEPAGE_TYPE_MEDIASERVICE, ERR_NOT_FOUND},
        {"codepage=\n", CODEPAGE_TYPE_WIN, ERR_NOT_FOUND},
        {"codepage=\"\"\n", CODEPAGE_TYPE_WIN, ERR_NOT_FOUND},
        {"codepage=\"xyz\"\n", CODEPAGE_TYPE_WIN, ERR_NOT_FOUND},
        {"codepage=\"enuenue\"\n", CODEPAGE_TYPE_WIN, ERR_NOT_FOUND},         // 7 characters: read, unknown
        {"codepage=\"enu12345\"\n", CODEPAGE_TYPE_WIN, ERR_BUFFER_TOO_SMALL}, // 8: does not fit
        {nullptr, CODEPAGE_TYPE_WIN, ERR_OPEN_FAILED},
        {"codepage=\"enu\"\n", 0, ERR_BAD_PARAMETERS},
        {"codepage=\"enu\"\n", 5, ERR_BAD_PARAMETERS},
    };
    // A value of 7 characters is read and then rejected as unknown, while one of 8 characters
    // fails earlier with ERR_BUFFER_TOO_SMALL.
    for (const Case &c : cases) {
        unlink(SZF_VEXA_INFO);
        if (c.content) boardtest::WriteFile(SZF_VEXA_INFO, c.content);
        const std::string what = std::string(c.content ? c.content : "no file") + " type " + std::to_string(c.type);
        // The sentinel 77 shows that no failure writes to the output.
        int number = 77;
        EXPECT_EQ(VEXAConfCodePageGet(c.type, &number), -1) << what;
        EXPECT_EQ(VLIBErrGet(), c.error) << what;
        EXPECT_EQ(number, 77);
    }
    boardtest::WriteFile(SZF_VEXA_INFO, "codepage=\"enu\"\n");
    // A null output pointer is refused even though the file holds a valid value.
    EXPECT_EQ(VEXAConfCodePageGet(CODEPAGE_TYPE_WIN, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(VLIBErrGetFile(), "conf_code_page_get");
}

} // namespace
