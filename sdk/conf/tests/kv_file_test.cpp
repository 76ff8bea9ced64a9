// Key-value settings files: reading and editing keys and lines.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;
using boardtest::FileExists;
using boardtest::ReadFile;
using boardtest::WriteFile;

// Fixed directory that SetUp empties before every test; because it lies under /etc, the tests need
// write access there.
const std::string kDir = "/etc/kvtest";
const std::string kFile = kDir + "/settings.conf";
// Names the same file as kFile: kFile feeds the test helpers, kPath the C calls of the library.
const char *const kPath = "/etc/kvtest/settings.conf";

// Reports a file's inode number so a test can tell an in-place write (same inode) from a file
// replaced at its name (new inode). If stat fails, the expectation fails and the zero-initialised
// stat buffer yields 0.
ino_t Inode(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

class KvFile : public testing::Test {
protected:
    // mkdir fails harmlessly when the directory already exists. Unlinking every entry gives each
    // test an empty directory, but unlink leaves subdirectories, so the "private" directory made
    // by EditsNeverFollowALink survives into later tests.
    void SetUp() override {
        mkdir(kDir.c_str(), 0755);
        for (auto &name : boardtest::ListDirectory(kDir)) unlink((kDir + "/" + name).c_str());
    }
    // The prefix check catches any name that starts with "settings.conf.", whatever follows the
    // dot.
    void TearDown() override {
        // Whatever an edit did, it leaves no temporary file behind.
        for (auto &name : boardtest::ListDirectory(kDir)) EXPECT_FALSE(name.starts_with("settings.conf.")) << name;
    }
};

// ---- Reading keys -------------------------------------------------------------

struct GetCase {
    const char *what;
    std::string content;
    const char *key;
    int flags;
    // Passed both as the buffer length and as the size of the vector that is allocated.
    int size;
    // Length of the value plus its terminating NUL on success, 0 when no usable line exists, and
    // -1 on failure. For example, "256" gives 4.
    int result;
    std::string value; // expected buffer text when result > 0
    int error;         // expected error code when result <= 0
};

TEST_F(KvFile, GetKeyValueFollowsTheLineSyntax) {
    // The value is trimmed, then one pair of quotes is stripped: "  \" spaced \"  " becomes "
    // spaced ", 8 bytes, so 9. "k=" counts as not found, while "k=\"\"" and "k= " give 1: an empty
    // value that the line spells out is still a value. A NUL only fails the lookup when it sits in
    // the matched line.
    const GetCase cases[] = {
        {"quoted value", "maxshares=\"256\"\n", "maxshares", 0, 64, 4, "256", 0},
        {"nothing after =", "k=\n", "k", 0, 64, 0, "", ERR_NOT_FOUND},
        {"two quotes", "k=\"\"\n", "k", 0, 64, 1, "", 0},
        {"one space", "k= \n", "k", 0, 64, 1, "", 0},
        {"hash comment", "#k=1\n", "#k", 0, 64, 0, "", ERR_NOT_FOUND},
        {"semicolon comment", ";k=1\n", ";k", 0, 64, 0, "", ERR_NOT_FOUND},
        {"indented hash is a key", " #k=1\n", "#k", 0, 64, 2, "1", 0},
        {"buffer too small", "k=21\n", "k", 0, 2, -1, "", ERR_BUFFER_TOO_SMALL},
        {"exact fit", "k=21\n", "k", 0, 3, 3, "21", 0},
        {"trim then one pair of quotes", "  k  =  \" spaced \"  \n", "k", 0, 64, 9, " spaced ", 0},
        {"unbalanced quote kept", "k=\"open\n", "k", 0, 64, 6, "\"open", 0},
        {"single quote char", "k=\"\n", "k", 0, 64, 2, "\"", 0},
        {"line begins with =", "=k=v\n", "k", 0, 64, 2, "v", 0},
        {"further = in value", "a=b=c\n", "a", 0, 64, 4, "b=c", 0},
        {"keys are case-sensitive", "Key=1\n", "key", 0, 64, 0, "", ERR_NOT_FOUND},
        {"no = means no value", "k\n", "k", 0, 64, 0, "", ERR_NOT_FOUND},
        {"last line without line feed", "a=1\nk=last", "k", 0, 64, 5, "last", 0},
        {"first line wins", "k=1\nk=2\n", "k", 0, 64, 2, "1", 0},
        {"last line with OP_FIND_LAST", "k=1\nk=2\n", "k", OP_FIND_LAST, 64, 2, "2", 0},
        {"trailing line without value", "k=1\nk=\n", "k", OP_FIND_LAST, 64, 2, "1", 0},
        {"value after a valueless line", "k=\nk=22\n", "k", OP_FIND_LAST, 64, 3, "22", 0},
        {"first line without value", "k=\nk=2\n", "k", 0, 64, 0, "", ERR_NOT_FOUND},
        {"carriage return trimmed", "k=v\r\n", "k", 0, 64, 2, "v", 0},
        {"sections are ignored", "[s]\nk=1\n", "k", 0, 64, 2, "1", 0},
        {"binary bytes", "k=\xff\xfe\x01\n", "k", 0, 64, 4, "\xff\xfe\x01", 0},
        {"NUL inside the value", "k=a\0b\n"s, "k", 0, 64, -1, "", ERR_BAD_FORMAT},
        {"NUL inside another line", "x=a\0b\nk=1\n"s, "k", 0, 64, 2, "1", 0},
        {"empty file", "", "k", 0, 64, 0, "", ERR_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        // Prefilled with '#' so that a value never written, or one left without its NUL, shows up
        // as stray '#' characters instead of passing as zeros.
        std::vector<char> buffer(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(VLIBFileGetKeyValue(kPath, c.key, buffer.data(), c.size, c.flags), c.result);
        // The buffer only means something on success. For 0 and -1 the error code is checked
        // instead, and not found is reported as 0 rather than -1.
        if (c.result > 0) {
            EXPECT_EQ(std::string(buffer.data()), c.value);
        } else {
            EXPECT_EQ(VLIBErrGet(), c.error);
        }
    }
}

// Every line is ruled in or out by where its key can stand: after white
// space, after a leading "=", inside a pair of quotes, or as a key that
// begins with a quote itself.
TEST_F(KvFile, KeysAreFoundWhereverTheLineSyntaxPutsThem) {
    // "\" k\"=1" does not match "k" because the quoted key keeps its space. An unbalanced leading
    // quote stays part of the key, so "\"k=1" has key "\"k". "kk" and "ak" prove that keys match
    // whole, not by prefix or suffix.
    const GetCase cases[] = {
        {"behind a tab", "\tk=1\n", "k", 0, 64, 2, "1", 0},
        {"behind a carriage return", "\rk=1\n", "k", 0, 64, 2, "1", 0},
        {"quoted", "\"k\"=1\n", "k", 0, 64, 2, "1", 0},
        {"quoted behind spaces", "  \"k\"  =1\n", "k", 0, 64, 2, "1", 0},
        {"space inside the quotes", "\" k\"=1\n", "k", 0, 64, 0, "", ERR_NOT_FOUND},
        {"key beginning with a quote", "\"k=1\n", "\"k", 0, 64, 2, "1", 0},
        {"quoted key beginning with a quote", "\"\"k\"=1\n", "\"k", 0, 64, 2, "1", 0},
        {"between two = behind spaces", "=  k =v\n", "k", 0, 64, 2, "v", 0},
        {"longer key with the same beginning", "kk=1\nk=2\n", "k", 0, 64, 2, "2", 0},
        {"longer key with the same end", "ak=1\nk=2\n", "k", 0, 64, 2, "2", 0},
        {"key only inside the value", "a=k\nk=2\n", "k", 0, 64, 2, "2", 0},
        {"empty key", " =v\n", "", 0, 64, 2, "v", 0},
        {"only white space", "  \n\t\n", "k", 0, 64, 0, "", ERR_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        std::vector<char> buffer(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(VLIBFileGetKeyValue(kPath, c.key, buffer.data(), c.size, c.flags), c.result);
        if (c.result > 0) {
            // Each found key is also set and removed, which shows that all three calls pick out a
            // line by the same rules.
            EXPECT_EQ(std::string(buffer.data()), c.value);
            // Setting and removing find the same line.
            EXPECT_EQ(VLIBFileSetKeyValue(kPath, c.key, "set", nullptr), 1);
            // Returns 4 for "set" plus the NUL, through the same flags as the first lookup.
            EXPECT_EQ(VLIBFileGetKeyValue(kPath, c.key, buffer.data(), c.size, c.flags), 4);
            EXPECT_EQ(std::string(buffer.data()), "set");
            // RemoveKey returns the number of lines it dropped, here the single line of the case.
            EXPECT_EQ(VLIBFileRemoveKey(kPath, c.key), 1);
            EXPECT_EQ(VLIBFileGetKeyValue(kPath, c.key, buffer.data(), c.size, c.flags), 0);
        } else {
            EXPECT_EQ(VLIBErrGet(), c.error);
        }
    }
}

TEST_F(KvFile, GetKeyValueReadsHugeLinesWhole) {
    const std::string huge(1 << 20, 'x');
    // The junk line holds no '=', so it can never match. Its 1 MiB length makes the reader get
    // past a long line before it reaches the key.
    WriteFile(kFile, "junk " + std::string(1 << 20, '\xee') + "\nk=" + huge + "\n");
    // The buffer is exactly the value length plus the NUL, the smallest size that succeeds.
    std::vector<char> buffer(huge.size() + 1);
    ASSERT_EQ(VLIBFileGetKeyValue(kPath, "k", buffer.data(), static_cast<int>(buffer.size()), 0),
              static_cast<int>(huge.size()) + 1);
    EXPECT_EQ(std::string(buffer.data()), huge);
    // The length alone, without a buffer.
    EXPECT_EQ(VLIBFileGetKeyValue(kPath, "k", nullptr, 0, 0), static_cast<int>(huge.size()) + 1);
}

TEST_F(KvFile, GetKeyValueRefusesBadArgumentsAndUnreadablePaths) {
    WriteFile(kFile, "k=1\n");
    char buffer[8];
    EXPECT_EQ(VLIBFileGetKeyValue(nullptr, "k", buffer, 8, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // VLIBErrGetFile names the module of the last failure, not a file path.
    EXPECT_STREQ(VLIBErrGetFile(), "file_get_key_value");
    EXPECT_EQ(VLIBFileGetKeyValue(kPath, nullptr, buffer, 8, 0), -1);
    // Negative flags count as a bad argument.
    EXPECT_EQ(VLIBFileGetKeyValue(kPath, "k", buffer, 8, -1), -1);
    // A null buffer is only allowed together with size 0, which is the length query further up.
    EXPECT_EQ(VLIBFileGetKeyValue(kPath, "k", nullptr, 8, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);

    EXPECT_EQ(VLIBFileGetKeyValue("/etc/kvtest/missing.conf", "k", buffer, 8, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
    // A directory opens as a failure, the same as a missing file.
    EXPECT_EQ(VLIBFileGetKeyValue(kDir.c_str(), "k", buffer, 8, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
}

// Returns 1 only when the value is found and equals the expected text ignoring ASCII case; every
// other outcome, errors included, is 0.
TEST_F(KvFile, KeyValueIsComparesIgnoringAsciiCase) {
    // The quotes around YeS are stripped before the comparison, as in GetKeyValue.
    WriteFile(kFile, "supportraid=\"YeS\"\nempty=\nlong=" + std::string(600, 'y') + "\n");
    EXPECT_EQ(VLIBFileKeyValueIs(kPath, "supportraid", "yes"), 1);
    EXPECT_EQ(VLIBFileKeyValueIs(kPath, "supportraid", "no"), 0);
    EXPECT_EQ(VLIBFileKeyValueIs(kPath, "empty", ""), 0);   // no value at all
    EXPECT_EQ(VLIBFileKeyValueIs(kPath, "missing", ""), 0);
    // Both strings are 600 identical bytes, yet the result is 0 because the value exceeds the size
    // the comparison accepts.
    EXPECT_EQ(VLIBFileKeyValueIs(kPath, "long", std::string(600, 'y').c_str()), 0); // over 511
    // Null arguments give 0, not -1, so the caller cannot tell a bad call from a mismatch.
    EXPECT_EQ(VLIBFileKeyValueIs(nullptr, "supportraid", "yes"), 0);
    EXPECT_EQ(VLIBFileKeyValueIs(kPath, nullptr, "yes"), 0);
    EXPECT_EQ(VLIBFileKeyValueIs(kPath, "supportraid", nullptr), 0);
}

// ---- Setting and removing keys ---------------------------------------------------

TEST_F(KvFile, SetKeyValueReplacesTheFirstLineAndDropsLaterOnes) {
    // The first k line is indented and quoted, and later ones come in two spellings. The commented
    // "# k=comment" is not a key line and must survive.
    WriteFile(kFile, "a=1\n  \"k\" =old\nb=2\nk=x\n# k=comment\nk = y\n");
    EXPECT_EQ(VLIBFileSetKeyValue(kPath, "k", "new", nullptr), 1);
    // The first line keeps its own key text "  \"k\" =" and only its value changes. "k=x" and "k =
    // y" are gone, and the comment stays where it was.
    EXPECT_EQ(ReadFile(kFile), "a=1\n  \"k\" =new\nb=2\n# k=comment\n");
    char value[8];
    // OP_FIND_LAST proves that no later k line is left to win over the new one.
    EXPECT_EQ(VLIBFileGetKeyValue(kPath, "k", value, sizeof value, OP_FIND_LAST), 4);
    EXPECT_STREQ(value, "new");
}

// With a null format the line is written as key=value. SZ_FMT_KEY_QUOTED_VALUE quotes the value,
// and "%%" stands for a literal '%'. A replaced line keeps whatever stood before its key, such as
// a leading "=".
TEST_F(KvFile, SetKeyValueWritesLinesInTheGivenFormat) {
    struct Case {
        const char *what;
        std::string content;
        const char *format;
        std::string expected;
    } const cases[] = {
        {"append", "a=1\n", nullptr, "a=1\nk=v\n"},
        {"append after a last line without line feed", "a=1", nullptr, "a=1\nk=v\n"},
        {"append to an empty file", "", SZ_FMT_KEY_QUOTED_VALUE, "k=\"v\"\n"},
        {"replace with quotes", "k=1\nz=2\n", SZ_FMT_KEY_QUOTED_VALUE, "k=\"v\"\nz=2\n"},
        {"replace a last line without line feed", "a=1\nk=1", nullptr, "a=1\nk=v\n"},
        {"event log format", "a=1\n", "%s\t=\t\"%s\"\n", "a=1\nk\t=\t\"v\"\n"},
        {"percent sign", "a=1\n", "%s=%s # 100%%\n", "a=1\nk=v # 100%\n"},
        {"key between two =", "=k=old\n", nullptr, "=k=v\n"},
        {"key line without =", "k\n", nullptr, "k=v\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        // Returns 1 both when a line is replaced and when one is appended.
        EXPECT_EQ(VLIBFileSetKeyValue(kPath, "k", "v", c.format), 1);
        EXPECT_EQ(ReadFile(kFile), c.expected);
    }
}

TEST_F(KvFile, SetKeyValueCreatesAMissingFile) {
    // A missing file is created when SetKeyValue is given a format.
    EXPECT_EQ(VLIBFileSetKeyValue(kPath, "k", "v", SZ_FMT_KEY_QUOTED_VALUE), 1);
    EXPECT_EQ(ReadFile(kFile), "k=\"v\"\n");
    // Only a missing file is created; a missing directory is not.
    EXPECT_EQ(VLIBFileSetKeyValue("/etc/kvtest/none/x.conf", "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
    // A directory given as the path fails to open rather than being created or replaced.
    EXPECT_EQ(VLIBFileSetKeyValue(kDir.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
}

// A format is accepted only with exactly two %s, the key before '=' and the value after it, a line
// feed at the end, and no other conversion. Key and value must not hold a line feed, so one call
// can never produce more than one line.
TEST_F(KvFile, SetKeyValueRefusesFormatsAndTextsThatBreakTheLine) {
    const std::string before = "k=1\n";
    struct Case {
        const char *what;
        const char *key;
        const char *value;
        const char *format;
    } const cases[] = {
        {"no =", "k", "v", "%s %s\n"},
        {"no line feed", "k", "v", "%s=%s"},
        {"line feed before the value", "k", "v", "%s=\n%s"},
        {"= before the key", "k", "v", "=%s%s\n"},
        {"one %s", "k", "v", "%s=\n"},
        {"three %s", "k", "v", "%s=%s%s\n"},
        {"other conversion", "k", "v", "%s=%d\n"},
        {"%n", "k", "v", "%n%s=%s\n"},
        {"lone % at the end", "k", "v", "%s=%s\n%"},
        {"line feed in the key", "k\nx", "v", nullptr},
        {"line feed in the value", "k", "v\nroot=1", nullptr},
        {"null value", "k", nullptr, nullptr},
        {"null key", nullptr, "v", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, before);
        EXPECT_EQ(VLIBFileSetKeyValue(kPath, c.key, c.value, c.format), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_STREQ(VLIBErrGetFile(), "file_set_key_value");
        // Every refusal leaves the file byte for byte as it was.
        EXPECT_EQ(ReadFile(kFile), before);
    }
    // A path whose temporary name would not fit 4096 bytes.
    std::string longPath = kDir;
    while (longPath.size() < 4089) longPath += "/" + std::string(200, 'd');
    EXPECT_EQ(VLIBFileSetKeyValue(longPath.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(KvFile, RewriteKeepsOwnerModeAndEveryOtherByte) {
    const std::string huge(1 << 20, 'h');
    // The s suffix keeps the NUL inside the std::string instead of ending the literal there.
    const std::string head = "# settings\nbig=" + huge + "\nbin=\x01\xff\0\x7f\n"s;
    WriteFile(kFile, head + "k=1\ntail without line feed");
    // chown to another owner only succeeds for a privileged user, so this test needs to run as
    // root.
    ASSERT_EQ(chown(kPath, 123, 456), 0);
    ASSERT_EQ(chmod(kPath, 0640), 0);

    EXPECT_EQ(VLIBFileSetKeyValue(kPath, "k", "2", nullptr), 1);
    // Everything outside the k line comes back unchanged, including the 1 MiB line, the binary
    // bytes and the last line with no line feed.
    EXPECT_EQ(ReadFile(kFile), head + "k=2\ntail without line feed");
    struct stat st {};
    ASSERT_EQ(stat(kPath, &st), 0);
    EXPECT_EQ(st.st_uid, 123u);
    EXPECT_EQ(st.st_gid, 456u);
    // Masking with 07777 compares only the permission, setuid, setgid and sticky bits, not the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An edit replaces the file at its name or writes it in place: a link
// standing there is never followed, whichever edit it is (the target keeps
// its content, and a new file never takes over the target's owner and
// mode), and the edit fails with ERR_OPEN_FAILED.
TEST_F(KvFile, EditsNeverFollowALink) {
    // The link target sits in its own 0700 directory, so any file created next to it would show up
    // in the listing below.
    const std::string secretDir = kDir + "/private";
    const std::string target = secretDir + "/secret.conf";
    mkdir(secretDir.c_str(), 0700);
    // One entry per editing call, so the no-follow rule is checked for each of them.
    const std::vector<std::pair<const char *, std::function<int()>>> edits = {
        {"set key", [] { return VLIBFileSetKeyValue(kPath, "k", "2", nullptr); }},
        {"remove key", [] { return VLIBFileRemoveKey(kPath, "k"); }},
        {"set line", [] { return VLIBFileSetLine(kPath, "k=1", "k=3", OP_FIND_ANY); }},
        {"add line", [] { return VLIBFileAddLine(kPath, nullptr, "n=1", OP_FIND_ANY); }},
        {"replace text", [] { return VLIBFileReplaceSubStr(kPath, "1", "4"); }},
        {"add section",
         [] {
             // A section can only be added with a map, so this lambda builds one and frees it
             // whatever the result.
             SzHash *psh = PslVLIBSzHashAlloc(0);
             VLIBSzHashSetValue(&psh, "a", "1");
             const int result = ErrVLIBFileAddSection(kPath, "u", psh, nullptr);
             VLIBSzHashFree(psh);
             return result;
         }},
        {"modify section", [] { return VLIBFileModifySection(kPath, "s", "t", nullptr, 0, nullptr); }},
    };
    for (const auto &[name, edit] : edits) {
        SCOPED_TRACE(name);
        // The target is rewritten before every edit, so one edit's outcome cannot hide another's.
        WriteFile(target, "k=1\n[s]\n");
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        // A real file left at kPath would make symlink fail, so it is unlinked first.
        unlink(kPath);
        ASSERT_EQ(symlink(target.c_str(), kPath), 0);
        EXPECT_LT(edit(), 0);
        EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
        EXPECT_EQ(ReadFile(target), "k=1\n[s]\n");
        struct stat st {};
        // lstat inspects the link itself. If it is still a link, the name was neither replaced nor
        // followed.
        ASSERT_EQ(lstat(kPath, &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Any name other than secret.conf would be a temporary or new file placed beside the
        // target.
        for (auto &left : boardtest::ListDirectory(secretDir)) EXPECT_EQ(left, "secret.conf");
    }
    // Removes the last link; SetUp would unlink it anyway before the next test.
    unlink(kPath);
}

TEST_F(KvFile, RemoveKeyDropsEveryLineOfTheKey) {
    // "k", even without '=', counts as a line of the key, while "#k=c" is a comment. So 3 lines
    // go: "k=1", "k = 2" and "k".
    WriteFile(kFile, "a=1\nk=1\n#k=c\nk = 2\nk\nb=2");
    EXPECT_EQ(VLIBFileRemoveKey(kPath, "k"), 3);
    // The last line "b=2" stays without a line feed.
    EXPECT_EQ(ReadFile(kFile), "a=1\n#k=c\nb=2");

    // The inode is captured so the next step can show that removing nothing leaves the file
    // untouched.
    const ino_t inode = Inode(kFile);
    EXPECT_EQ(VLIBFileRemoveKey(kPath, "k"), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(Inode(kFile), inode); // not rewritten
    EXPECT_EQ(ReadFile(kFile), "a=1\n#k=c\nb=2");

    // Unlike SetKeyValue, RemoveKey does not create a missing file.
    EXPECT_EQ(VLIBFileRemoveKey("/etc/kvtest/missing.conf", "k"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(FileExists("/etc/kvtest/missing.conf"));
}

// ---- Lines -------------------------------------------------------------------------

TEST_F(KvFile, GetLineMatchesByFlags) {
    // The result is the line length plus the NUL, for example 15 + 1 = 16 for "use chroot = no".
    // With both prefix and suffix flags set, the prefix decides: "xa" ends with "a" but is passed
    // over. "Straße=1" is 9 bytes in UTF-8, so 10. Unlike GetKeyValue, GetLine keeps the carriage
    // return.
    struct Case {
        const char *what;
        std::string content;
        const char *pattern;
        int flags;
        int result;
        const char *line;
        int error;
    } const cases[] = {
        {"anywhere", "a=1\nuse chroot = no\n", "chroot", OP_FIND_ANY, 16, "use chroot = no", 0},
        {"first of several", "#x0\nx1\nx2\n", "x", 0, 3, "x1", 0},
        {"last of several", "x1\nx2\n#x3\n", "x", OP_FIND_LAST, 3, "x2", 0},
        {"prefix", "ab\nb\n", "b", OP_FIND_PREFIX, 2, "b", 0},
        {"suffix", "ba\nab\n", "b", OP_FIND_SUFFIX, 3, "ab", 0},
        {"suffix longer than a line", "b\nabc\n", "abc", OP_FIND_SUFFIX, 4, "abc", 0},
        {"prefix before suffix", "xa\nax\n", "a", OP_FIND_PREFIX | OP_FIND_SUFFIX, 3, "ax", 0},
        {"ignoring case", "x\nStraße=1\n", "STRASSE", OP_FIND_NOCASE, 10, "Straße=1", 0},
        {"invalid UTF-8 never matches ignoring case", "\xff\xfe ab\nAB\n", "ab", OP_FIND_NOCASE, 3, "AB", 0},
        {"comments never match", "#abc\n;abc\n", "abc", 0, 0, nullptr, ERR_NOT_FOUND},
        {"last line without line feed", "a\nlast", "last", 0, 5, "last", 0},
        {"empty pattern", "#c\nfirst\n", "", 0, 6, "first", 0},
        {"carriage return kept", "dos\r\n", "dos", 0, 5, "dos\r", 0},
        {"NUL in the matched line", "ab\0c\n"s, "ab", 0, -1, nullptr, ERR_BAD_FORMAT},
        {"NUL in another line", "ab\0c\nab\n"s, "ab", OP_FIND_LAST, 3, "ab", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        // Prefilled with '#' so that a line copied without its terminator fails the comparison.
        char line[64];
        std::memset(line, '#', sizeof line);
        EXPECT_EQ(VLIBFileGetLine(kPath, c.pattern, line, sizeof line, c.flags), c.result);
        // Failure cases carry a null expected line and are checked by their error code instead.
        if (c.line) {
            EXPECT_STREQ(line, c.line);
        } else {
            EXPECT_EQ(VLIBErrGet(), c.error);
        }
    }
}

TEST_F(KvFile, GetLineTooLongClearsTheBuffer) {
    WriteFile(kFile, "abcdef\n");
    char line[4] = {'#', '#', '#', '#'};
    // "abcdef" plus its NUL needs 7 bytes, but only 4 are given.
    EXPECT_EQ(VLIBFileGetLine(kPath, "abc", line, sizeof line, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BUFFER_TOO_SMALL);
    // All four bytes become NUL, so a caller never sees part of a line.
    EXPECT_EQ(std::string(line, sizeof line), std::string(4, '\0'));

    char big[8];
    // A size of 0 is a bad argument here. GetLine has no length-only query like GetKeyValue's.
    EXPECT_EQ(VLIBFileGetLine(kPath, "abc", big, 0, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(VLIBFileGetLine(kPath, nullptr, big, 8, 0), -1);
    EXPECT_EQ(VLIBFileGetLine(kPath, "abc", nullptr, 8, 0), -1);
    EXPECT_EQ(VLIBFileGetLine(kPath, "abc", big, 8, -1), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

// A null new line deletes the matched line instead of replacing it. Only one line ever changes:
// the first match, or the last one with OP_FIND_LAST.
TEST_F(KvFile, SetLineReplacesOrDeletesExactlyOneLine) {
    struct Case {
        const char *what;
        std::string content;
        const char *pattern;
        const char *newLine;
        int flags;
        std::string expected;
    } const cases[] = {
        {"replace first", "x=1\nx=2\n", "x=", "y", OP_FIND_PREFIX, "y\nx=2\n"},
        {"replace last", "x=1\nx=2\n", "x=", "y", OP_FIND_PREFIX | OP_FIND_LAST, "x=1\ny\n"},
        {"delete first", "x=1\nx=2\n", "x=", nullptr, 0, "x=2\n"},
        {"delete last", "x=1\nx=2\n", "x=", nullptr, OP_FIND_LAST, "x=1\n"},
        {"comment untouched", "#x\nx\n", "x", nullptr, 0, "#x\n"},
        {"last line without line feed", "a\nb", "b", "new", 0, "a\nnew\n"},
        {"ignoring case", "USER=a\nuser=b\n", "user=", "u", OP_FIND_NOCASE | OP_FIND_LAST, "USER=a\nu\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        // Returns 1 for a replacement and for a deletion alike.
        EXPECT_EQ(VLIBFileSetLine(kPath, c.pattern, c.newLine, c.flags), 1);
        EXPECT_EQ(ReadFile(kFile), c.expected);
    }
}

TEST_F(KvFile, SetLineWithoutMatchLeavesTheFileAlone) {
    WriteFile(kFile, "#smmsp:x\nroot:x:0:\n");
    // The inode proves that a call with no match does not rewrite the file.
    const ino_t inode = Inode(kFile);
    EXPECT_EQ(VLIBFileSetLine(kPath, "smmsp:", "smmsp:x:25:", OP_FIND_PREFIX), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(Inode(kFile), inode);
    EXPECT_EQ(ReadFile(kFile), "#smmsp:x\nroot:x:0:\n");

    // A missing file is created with the line, or empty when deleting.
    EXPECT_EQ(VLIBFileSetLine("/etc/kvtest/a.conf", "x", "line", 0), 1);
    EXPECT_EQ(ReadFile("/etc/kvtest/a.conf"), "line\n");
    // Deleting from a missing file still creates it, empty, and returns 1.
    EXPECT_EQ(VLIBFileSetLine("/etc/kvtest/b.conf", "x", nullptr, 0), 1);
    EXPECT_EQ(ReadFile("/etc/kvtest/b.conf"), "");

    EXPECT_EQ(VLIBFileSetLine(nullptr, "x", "y", 0), -1);
    EXPECT_EQ(VLIBFileSetLine(kPath, nullptr, "y", 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

// With no pattern, OP_ADD_AFTER appends at the end and its absence inserts at the top. With a
// pattern, the line goes after the matched line or before it. Comment lines never count as
// matches.
TEST_F(KvFile, AddLinePlacesTheLine) {
    struct Case {
        const char *what;
        std::string content;
        const char *pattern;
        int flags;
        std::string expected;
    } const cases[] = {
        {"append", "a\nb\n", nullptr, OP_ADD_AFTER, "a\nb\nnew\n"},
        {"append after a last line without line feed", "a\nb", nullptr, OP_ADD_AFTER, "a\nb\nnew\n"},
        {"append to an empty file", "", nullptr, OP_ADD_AFTER, "new\n"},
        {"first line", "a\nb\n", nullptr, 0, "new\na\nb\n"},
        {"first line of an empty file", "", nullptr, 0, "new\n"},
        {"after a section header", "x=1\n[s]\nk=1\n", "[s]", OP_FIND_PREFIX | OP_ADD_AFTER,
         "x=1\n[s]\nnew\nk=1\n"},
        {"before the first match", "p1\np2\n", "p", 0, "new\np1\np2\n"},
        {"before the last match", "p1\np2\n", "p", OP_FIND_LAST, "p1\nnew\np2\n"},
        {"after the last line", "p1\np2", "p", OP_FIND_LAST | OP_ADD_AFTER, "p1\np2\nnew\n"},
        {"pattern anywhere", "lock file = /x\nother\n", "lock file =", OP_ADD_AFTER,
         "lock file = /x\nnew\nother\n"},
        {"comment never matches", "#p\np\n", "p", 0, "#p\nnew\np\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        EXPECT_EQ(VLIBFileAddLine(kPath, c.pattern, "new", c.flags), 1);
        EXPECT_EQ(ReadFile(kFile), c.expected);
    }
}

// Appending writes the file in place, so the inode, and with it the 0600 mode, stays the same.
TEST_F(KvFile, AddLineAppendsInPlaceAndCreatesMissingFiles) {
    WriteFile(kFile, "0 3 * * * /bin/job\n");
    ASSERT_EQ(chmod(kPath, 0600), 0);
    const ino_t inode = Inode(kFile);
    EXPECT_EQ(VLIBFileAddLine(kPath, nullptr, "0 4 * * * /bin/other", OP_ADD_AFTER), 1);
    EXPECT_EQ(Inode(kFile), inode);
    EXPECT_EQ(ReadFile(kFile), "0 3 * * * /bin/job\n0 4 * * * /bin/other\n");

    // An existing file without a match is left as it was and gives 0.
    EXPECT_EQ(VLIBFileAddLine(kPath, "missing", "x", 0), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(kFile), "0 3 * * * /bin/job\n0 4 * * * /bin/other\n");

    // A missing file is created with the line even though a pattern was given, as SetLine does.
    EXPECT_EQ(VLIBFileAddLine("/etc/kvtest/new.conf", "missing", "first", OP_ADD_AFTER), 1);
    EXPECT_EQ(ReadFile("/etc/kvtest/new.conf"), "first\n");

    // A null line is refused even when no pattern is given.
    EXPECT_EQ(VLIBFileAddLine(kPath, nullptr, nullptr, 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(VLIBFileAddLine(kPath, nullptr, "x", -1), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // A directory path fails to open.
    EXPECT_EQ(VLIBFileAddLine(kDir.c_str(), nullptr, "x", 0), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
}

// Returns the number of replacements. The scan goes on after each inserted text, so "aXa" with
// "a"→"aa" makes 2 replacements, not endless ones. "aaa" with "aa"→"a" replaces only the first
// pair, giving "aa". Comment lines are changed too.
TEST_F(KvFile, ReplaceSubStrReplacesLeftToRightWithoutRescanning) {
    struct Case {
        const char *what;
        std::string content;
        const char *from;
        const char *to;
        int result;
        std::string expected;
    } const cases[] = {
        {"no overlap", "aaa\n", "aa", "a", 1, "aa\n"},
        {"no rescan", "aXa\n", "a", "aa", 2, "aaXaa\n"},
        {"comments too", "#host=old\nhost=old\n", "old", "new", 2, "#host=new\nhost=new\n"},
        {"to empty", "a-b-c\n", "-", "", 2, "abc\n"},
        {"NUL bytes kept", "ab\0ab\n"s, "ab", "c", 2, "c\0c\n"s},
        {"last line without line feed", "a\nb", "b", "c", 1, "a\nc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        EXPECT_EQ(VLIBFileReplaceSubStr(kPath, c.from, c.to), c.result);
        EXPECT_EQ(ReadFile(kFile), c.expected);
    }

    WriteFile(kFile, "x\n");
    const ino_t inode = Inode(kFile);
    // No occurrence gives 0 and ERR_NOT_FOUND, and the inode shows the file was not rewritten.
    EXPECT_EQ(VLIBFileReplaceSubStr(kPath, "y", "z"), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(Inode(kFile), inode);
    // An empty search text is refused; it would match at every position.
    EXPECT_EQ(VLIBFileReplaceSubStr(kPath, "", "z"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(VLIBFileReplaceSubStr("/etc/kvtest/missing.conf", "y", "z"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
}

// Every editing operation copies what it does not change byte for byte:
// a 1 MiB line, binary bytes, NUL bytes and a last line without line feed.
TEST_F(KvFile, EditsPassHugeAndBinaryLinesThrough) {
    // The s suffix keeps the NUL inside head. head tests a 1 MiB line and binary bytes in front of
    // the edited line.
    const std::string head = "big=" + std::string(1 << 20, 'b') + "\nbin=\x01\xff\0\x80\n"s;
    // tail holds a section header and ends with non-text bytes and no line feed, so the edited
    // line never comes last.
    const std::string tail = "[s]\n\xc3\x28 no line feed";
    struct Case {
        const char *what;
        std::function<int()> edit;
        int result;
        std::string middle; // what stands between head and tail afterwards
    } const cases[] = {
        {"set key", [] { return VLIBFileSetKeyValue(kPath, "k", "2", nullptr); }, 1, "k=2\n"},
        {"remove key", [] { return VLIBFileRemoveKey(kPath, "k"); }, 1, ""},
        {"set line", [] { return VLIBFileSetLine(kPath, "k=", "k=3", OP_FIND_PREFIX); }, 1, "k=3\n"},
        {"add line", [] { return VLIBFileAddLine(kPath, "k=1", "n=1", OP_ADD_AFTER); }, 1, "k=1\nn=1\n"},
        {"replace", [] { return VLIBFileReplaceSubStr(kPath, "k=1", "k=4"); }, 1, "k=4\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, head + "k=1\n" + tail);
        EXPECT_EQ(c.edit(), c.result);
        // Comparing with == inside EXPECT_TRUE keeps a failure message from printing strings over
        // 1 MiB long.
        EXPECT_TRUE(ReadFile(kFile) == head + c.middle + tail);
    }
    char line[8];
    // 4 is "[s]" plus its NUL: after all the edits, the header still reads as its own line.
    EXPECT_EQ(VLIBFileGetLine(kPath, "[s]", line, sizeof line, OP_FIND_PREFIX), 4);
}

// Files are read and written in large blocks: lines that straddle a block
// boundary, files that end exactly at one and a last line without line feed
// there all come through whole.
TEST_F(KvFile, EditsKeepEveryByteAroundBlockBoundaries) {
    // Around the reader's block, and around the largest first read of a
    // file whose size is known (1 MiB: the read that follows finds the end).
    for (const size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{131073}, size_t{200000},
                              size_t{1048575}, size_t{1048576}, size_t{1048577}}) {
        // Each size is tried both with and without a final line feed, so the end of the file can
        // fall exactly on a boundary.
        for (const bool lineFeedAtEnd : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (lineFeedAtEnd ? " with" : " without") + " line feed");
            // Lines of varying length; the last one is padded to the size.
            std::vector<std::string> lines;
            size_t total = 0;
            // Lines are added until fewer than 200 bytes remain, with lengths varying through i %
            // 97, so line ends fall at many different offsets.
            for (int i = 0; total + 200 < size; ++i) {
                lines.push_back("key" + std::to_string(i) + "=" + std::string(i % 97, 'v') + "\n");
                total += lines.back().size();
            }
            // The padding is sized so the content hits the target exactly. "last=" is 5 bytes and
            // an optional line feed adds 1, so last.size() equals size - total, or one less with a
            // line feed.
            const std::string last = "last=" + std::string(size - total - 5 - (lineFeedAtEnd ? 1 : 0), 'z');
            lines.push_back(last + (lineFeedAtEnd ? "\n" : ""));
            auto join = [&lines] {
                std::string text;
                for (const auto &line : lines) text += line;
                return text;
            };
            const std::string content = join();
            ASSERT_EQ(content.size(), size);

            WriteFile(kFile, content);
            std::vector<char> value(size);
            // Expects the value length, last.size() - 5, plus the NUL.
            EXPECT_EQ(VLIBFileGetKeyValue(kPath, "last", value.data(), static_cast<int>(size), 0),
                      static_cast<int>(last.size()) - 5 + 1);

            // A key in the middle of the file is set, everything else kept.
            const size_t middle = lines.size() / 2;
            const std::string key = "key" + std::to_string(middle);
            // "keyN" is a whole key, so SetKeyValue changes only that line, even where longer keys
            // such as keyN0 exist.
            EXPECT_EQ(VLIBFileSetKeyValue(kPath, key.c_str(), "new", nullptr), 1);
            lines[middle] = key + "=new\n";
            EXPECT_TRUE(ReadFile(kFile) == join());

            // Removing the padded last line makes the file end inside the data that was read
            // earlier.
            EXPECT_EQ(VLIBFileRemoveKey(kPath, "last"), 1);
            lines.pop_back();
            EXPECT_TRUE(ReadFile(kFile) == join());

            // Without OP_ADD_AFTER the new line goes before the first line starting with keyN.
            // Lines with longer keys sharing that prefix, such as keyN0, come later in the file,
            // so the match is the middle line itself.
            EXPECT_EQ(VLIBFileAddLine(kPath, key.c_str(), "added", OP_FIND_PREFIX), 1);
            lines.insert(lines.begin() + static_cast<long>(middle), "added\n");
            EXPECT_TRUE(ReadFile(kFile) == join());
        }
    }
}

TEST_F(KvFile, FailuresNameTheirModule) {
    struct Case {
        std::function<int()> call;
        const char *module;
    } const cases[] = {
        {[] { return VLIBFileSetKeyValue(nullptr, "k", "v", nullptr); }, "file_set_key_value"},
        {[] { return VLIBFileRemoveKey(nullptr, "k"); }, "file_remove_key"},
        {[] { return VLIBFileRemoveKey(kPath, "nothing"); }, "file_remove_key"},
        {[] { return VLIBFileGetLine(nullptr, "k", nullptr, 1, 0); }, "file_get_line"},
        {[] { return VLIBFileSetLine(nullptr, "k", nullptr, 0); }, "file_set_line"},
        {[] { return VLIBFileAddLine(nullptr, nullptr, "x", 0); }, "file_add_line"},
        {[] { return VLIBFileReplaceSubStr(nullptr, "a", "b"); }, "file_replace_sub_str"},
        {[] { return VLIBFileRemove(nullptr); }, "file_remove"},
    };
    WriteFile(kFile, "k=1\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        // RemoveKey of an absent key returns 0 rather than -1, yet still records its module, so
        // the check allows both results.
        EXPECT_LE(c.call(), 0);
        EXPECT_STREQ(VLIBErrGetFile(), c.module);
    }
}

TEST_F(KvFile, RemoveDeletesTheFile) {
    WriteFile(kFile, "k=1\n");
    // Remove returns 0 on success, not the 1 the editing calls return.
    EXPECT_EQ(VLIBFileRemove(kPath), 0);
    EXPECT_FALSE(FileExists(kFile));
    // A second removal fails with ERR_REMOVE_FAILED.
    EXPECT_EQ(VLIBFileRemove(kPath), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_REMOVE_FAILED);
}

} // namespace
