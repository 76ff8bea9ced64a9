// Edits of settings files that fail part-way: on a full file system, in a
// read-only directory, and when the final rename fails. The file must stay
// byte for byte as it was and no temporary file may remain. The board has a
// 64 KiB tmpfs at /mnt/small and a read-only /etc.defaults
// (kv_fault_test.board).
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using boardtest::FileExists;
using boardtest::ReadFile;
using boardtest::WriteFile;

struct MapFree {
    void operator()(SzHash *psh) const { VLIBSzHashFree(psh); }
};
using Map = std::unique_ptr<SzHash, MapFree>;

Map SectionMap() {
    SzHash *psh = PslVLIBSzHashAlloc(0);
    EXPECT_GE(VLIBSzHashSetValue(&psh, "path", "/volume1/backup"), 0);
    return Map(psh);
}

// Every kind of edit; each changes the settings below when nothing fails.
struct Edit {
    const char *what;
    std::function<int(const char *path)> run;
    bool inPlace; // appends at the end without a rewrite
};

const std::vector<Edit> &Edits() {
    static const std::vector<Edit> edits = {
        {"set a key", [](const char *p) { return VLIBFileSetKeyValue(p, "unique", "other", nullptr); }, false},
        {"add a key", [](const char *p) { return VLIBFileSetKeyValue(p, "added", "v", SZ_FMT_KEY_QUOTED_VALUE); },
         false},
        {"remove a key", [](const char *p) { return VLIBFileRemoveKey(p, "supportraid"); }, false},
        {"set a line",
         [](const char *p) { return VLIBFileSetLine(p, "supportraid=", "supportraid=\"no\"", OP_FIND_PREFIX); },
         false},
        {"delete a line", [](const char *p) { return VLIBFileSetLine(p, "unique=", nullptr, OP_FIND_PREFIX); },
         false},
        {"insert a first line", [](const char *p) { return VLIBFileAddLine(p, nullptr, "first", 0); }, false},
        {"insert after a line",
         [](const char *p) { return VLIBFileAddLine(p, "unique=", "second", OP_FIND_PREFIX | OP_ADD_AFTER); },
         false},
        {"replace text", [](const char *p) { return VLIBFileReplaceSubStr(p, "yes", "no"); }, false},
        {"set a section",
         [](const char *p) { return ErrVLIBFileSetSection(p, "sec", "renamed", SectionMap().get(), nullptr); },
         false},
        {"remove a section", [](const char *p) { return VLIBFileModifySection(p, "sec", nullptr, nullptr, 0, nullptr); },
         false},
        {"append a line", [](const char *p) { return VLIBFileAddLine(p, nullptr, "last", OP_ADD_AFTER); }, true},
        {"append a section",
         [](const char *p) { return ErrVLIBFileAddSection(p, "added", SectionMap().get(), nullptr); }, true},
    };
    return edits;
}

// Edits that create a file that does not exist yet.
struct Creation {
    const char *what;
    std::function<int(const char *path)> run;
};

const std::vector<Creation> &Creations() {
    static const std::vector<Creation> creations = {
        {"set a key", [](const char *p) { return VLIBFileSetKeyValue(p, "k", "v", nullptr); }},
        {"set a line", [](const char *p) { return VLIBFileSetLine(p, "k", "k=v", 0); }},
        {"add a line", [](const char *p) { return VLIBFileAddLine(p, nullptr, "k=v", OP_ADD_AFTER); }},
    };
    return creations;
}

// Settings of exactly one page, so that nothing can be appended to the file
// without a new page.
std::string PageOfSettings() {
    std::string content = "unique=\"vx\"\nsupportraid=\"yes\"\n[sec]\nx=1\n";
    content += "#" + std::string(4096 - content.size() - 2, '-') + "\n";
    return content;
}

// Runs every edit (or only those that rewrite) against path and expects each
// to fail with code, leaving the file and its directory as they were.
void ExpectEditsFail(const std::string &path, const std::string &dir, int code, bool withInPlace) {
    const std::string before = ReadFile(path);
    const std::vector<std::string> listing = boardtest::ListDirectory(dir);
    for (const auto &edit : Edits()) {
        if (edit.inPlace && !withInPlace) continue;
        SCOPED_TRACE(edit.what);
        EXPECT_EQ(edit.run(path.c_str()), -1);
        EXPECT_EQ(VLIBErrGet(), code);
        EXPECT_TRUE(ReadFile(path) == before);
        EXPECT_EQ(boardtest::ListDirectory(dir), listing);
    }
}

// Once the fault is gone, the same edits go through.
void ExpectEditsSucceed(const std::string &path, const std::string &content) {
    for (const auto &edit : Edits()) {
        SCOPED_TRACE(edit.what);
        WriteFile(path, content);
        EXPECT_EQ(edit.run(path.c_str()), 1);
        EXPECT_FALSE(ReadFile(path) == content);
    }
}

// ---- A full file system ---------------------------------------------------------------

class FullFileSystem : public testing::Test {
protected:
    const std::string kDir = "/mnt/small";
    const std::string kFile = "/mnt/small/settings.conf";
    const std::string kFiller = "/mnt/small/filler";

    void SetUp() override {
        WriteFile(kFile, PageOfSettings());
        const int fd = open(kFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'f');
        while (write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) {
        }
        ssize_t written;
        while ((written = write(fd, "f", 1)) == 1) {
        }
        EXPECT_EQ(written, -1);
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
    void TearDown() override {
        unlink(kFiller.c_str());
        unlink(kFile.c_str());
    }
};

TEST_F(FullFileSystem, FailedEditsLeaveTheFileAsItWas) {
    ExpectEditsFail(kFile, kDir, ERR_WRITE_FAILED, true);
    unlink(kFiller.c_str());
    ExpectEditsSucceed(kFile, PageOfSettings());
}

// An append that fits partly (into the rest of the file's last page) is
// taken back whole.
TEST_F(FullFileSystem, APartialAppendIsTakenBack) {
    ASSERT_EQ(truncate(kFile.c_str(), 4000), 0); // ends inside its page, without a line feed
    const std::string before = ReadFile(kFile);
    const std::string longText(300, 'a');
    SzHash *psh = PslVLIBSzHashAlloc(0);
    ASSERT_GE(VLIBSzHashSetValue(&psh, "path", longText.c_str()), 0);
    const Map map(psh);

    EXPECT_EQ(VLIBFileAddLine(kFile.c_str(), nullptr, longText.c_str(), OP_ADD_AFTER), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_WRITE_FAILED);
    EXPECT_TRUE(ReadFile(kFile) == before);
    EXPECT_EQ(ErrVLIBFileAddSection(kFile.c_str(), "added", map.get(), nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_WRITE_FAILED);
    EXPECT_TRUE(ReadFile(kFile) == before);
}

TEST_F(FullFileSystem, NewFilesAreNotLeftHalfWritten) {
    const std::string path = kDir + "/new.conf";
    for (const auto &creation : Creations()) {
        SCOPED_TRACE(creation.what);
        EXPECT_EQ(creation.run(path.c_str()), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_WRITE_FAILED);
        EXPECT_FALSE(FileExists(path));
    }
}

// ---- A read-only directory ------------------------------------------------------------

TEST(ReadOnlyDirectory, FailedEditsLeaveTheFileAsItWas) {
    ExpectEditsFail(SZF_VEXA_INFO_DEFS, "/etc.defaults", ERR_OPEN_FAILED, true);
}

TEST(ReadOnlyDirectory, NoFileIsCreated) {
    const std::vector<std::string> listing = boardtest::ListDirectory("/etc.defaults");
    for (const auto &creation : Creations()) {
        SCOPED_TRACE(creation.what);
        EXPECT_EQ(creation.run("/etc.defaults/new.conf"), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
        EXPECT_EQ(boardtest::ListDirectory("/etc.defaults"), listing);
    }
}

// ---- A failing rename -----------------------------------------------------------------

class FailingRename : public testing::Test {
protected:
    const std::string kDir = "/etc/kvfault";
    const std::string kFile = "/etc/kvfault/settings.conf";

    void SetUp() override {
        mkdir(kDir.c_str(), 0755);
        WriteFile(kFile, PageOfSettings());
        boardtest::SetKernelState("fault.rename", kFile + " 5"); // EIO
    }
    void TearDown() override {
        boardtest::ClearKernelState("fault.rename");
        unlink(kFile.c_str());
    }
};

TEST_F(FailingRename, FailedEditsLeaveTheFileAsItWas) {
    // Appends in place do not rename and are not affected.
    ExpectEditsFail(kFile, kDir, ERR_RENAME_FAILED, false);
    boardtest::ClearKernelState("fault.rename");
    ExpectEditsSucceed(kFile, PageOfSettings());
}

TEST_F(FailingRename, ASectionEditWithoutMatchStillRenames) {
    const std::string before = ReadFile(kFile);
    EXPECT_EQ(ErrVLIBFileSetSection(kFile.c_str(), "none", nullptr, SectionMap().get(), nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_RENAME_FAILED);
    EXPECT_TRUE(ReadFile(kFile) == before);
    EXPECT_EQ(boardtest::ListDirectory(kDir), std::vector<std::string>{"settings.conf"});
}

} // namespace
