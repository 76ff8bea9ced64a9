// The fake kernel's change requests (counted, and cut by a change plan)
// and its power-cut model: what `boardsim reboot --power-cut kept|undone`
// leaves of files written, synced, renamed and removed before the cut.
#include "board_test.h"
#include "reboot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using boardtest::ClearKernelState;
using boardtest::FileExists;
using boardtest::KernelState;
using boardtest::ListDirectory;
using boardtest::ReadFile;
using boardtest::SetKernelState;

constexpr const char *kDir = "/etc/crashbed";

std::string At(const std::string &name) { return std::string(kDir) + "/" + name; }

// Writes CONTENT into PATH (made or emptied) with plain system calls;
// fsync'd when SYNCED.
void Put(const std::string &path, const std::string &content, bool synced) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size())) << path;
    if (synced) {
        ASSERT_EQ(fsync(fd), 0) << path;
    }
    ASSERT_EQ(close(fd), 0);
}

void SyncDirectory(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
}

// Every file below kDir with its content ("/" after a directory's name).
std::map<std::string, std::string> Tree(const std::string &dir = kDir, const std::string &prefix = "") {
    std::map<std::string, std::string> tree;
    for (const auto &name : ListDirectory(dir)) {
        struct stat st;
        const std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            tree[prefix + name + "/"] = "";
            for (auto &[sub, content] : Tree(path, prefix + name + "/")) tree[sub] = content;
        } else {
            tree[prefix + name] = ReadFile(path);
        }
    }
    return tree;
}

// Runs STEPS in a process group of its own; true when it was killed.
template <typename Steps>
bool KilledInChild(Steps steps) {
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0); // a kill plan stops this group only
        steps();
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class CrashBed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system("rm -rf /etc/crashbed"), 0);
        ASSERT_EQ(mkdir(kDir, 0755), 0);
    }
    void TearDown() override {
        for (const char *key : {"fault.kill", "count.change", "cut.change", "power.track"}) ClearKernelState(key);
        unlink("/.boardsim/change.log");
        system("rm -rf /etc/crashbed /.boardsim/durable");
    }
};

TEST_F(CrashBed, EveryRequestThatChangesABoardFileIsCountedOnce) {
    Put(At("old"), "old", false);
    ASSERT_EQ(mkdir(At("gone").c_str(), 0755), 0);
    SetKernelState("count.change", "0");
    int fd = open(At("new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); // create
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ab", 2), 2);                                      // write
    ASSERT_EQ(pwrite(fd, "c", 1, 2), 1);                                   // pwrite
    ASSERT_EQ(fchmod(fd, 0640), 0);                                         // chmod
    ASSERT_EQ(fchown(fd, 0, 0), 0);                                         // chown
    ASSERT_EQ(ftruncate(fd, 2), 0);                                         // ftruncate
    ASSERT_EQ(fsync(fd), 0);                                                // not a change
    close(fd);
    fd = open(At("old").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);          // trunc
    close(fd);
    fd = open(At("old").c_str(), O_RDONLY | O_CLOEXEC);                    // not a change
    close(fd);
    ASSERT_EQ(rename(At("new").c_str(), At("renamed").c_str()), 0);        // rename
    ASSERT_EQ(link(At("renamed").c_str(), At("linked").c_str()), 0);       // link
    ASSERT_EQ(symlink("renamed", At("symlink").c_str()), 0);               // symlink
    ASSERT_EQ(unlink(At("linked").c_str()), 0);                            // unlink
    ASSERT_EQ(remove(At("symlink").c_str()), 0);                           // remove
    ASSERT_EQ(truncate(At("renamed").c_str(), 1), 0);                      // truncate
    ASSERT_EQ(chmod(At("renamed").c_str(), 0600), 0);                      // chmod
    ASSERT_EQ(mkdir(At("dir").c_str(), 0755), 0);                          // mkdir
    ASSERT_EQ(rmdir(At("gone").c_str()), 0);                               // rmdir
    // Neither the simulation's own files, nor pipes, nor /proc count.
    boardtest::WriteFile("/.boardsim/scratch", "x");
    unlink("/.boardsim/scratch");
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    ASSERT_EQ(write(pipes[1], "x", 1), 1);
    close(pipes[0]);
    close(pipes[1]);

    const std::vector<std::string> expected = {
        "1 create /etc/crashbed/new",      "2 write /etc/crashbed/new",     "3 pwrite /etc/crashbed/new",
        "4 chmod /etc/crashbed/new",       "5 chown /etc/crashbed/new",     "6 ftruncate /etc/crashbed/new",
        "7 trunc /etc/crashbed/old",       "8 rename /etc/crashbed/renamed", "9 link /etc/crashbed/linked",
        "10 symlink /etc/crashbed/symlink", "11 unlink /etc/crashbed/linked", "12 remove /etc/crashbed/symlink",
        "13 truncate /etc/crashbed/renamed", "14 chmod /etc/crashbed/renamed", "15 mkdir /etc/crashbed/dir",
        "16 rmdir /etc/crashbed/gone"};
    std::vector<std::string> log;
    std::string text = ReadFile("/.boardsim/change.log");
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        log.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(KernelState("count.change"), std::to_string(expected.size()));
}

TEST_F(CrashBed, AChangePlanKillsTheGroupBeforeThePlannedRequestAndSaysWhichItWas) {
    Put(At("passwd"), "old\n", true);
    SetKernelState("fault.kill", "change 3");
    EXPECT_TRUE(KilledInChild([] {
        int fd = open(At("passwd.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); // 1
        if (write(fd, "new\n", 4) != 4) _exit(1);                                                 // 2
        rename(At("passwd.tmp").c_str(), At("passwd").c_str());                                   // 3: cut
        _exit(2);
    }));
    EXPECT_EQ(KernelState("cut.change"), "rename /etc/crashbed/passwd");
    EXPECT_EQ(KernelState("fault.kill"), std::nullopt);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"passwd", "old\n"}, {"passwd.tmp", "new\n"}}));
}

// The steps before the cut, the same for both kinds of power cut: each
// file tells by its name what happened to it.
void StepsBeforeTheCut() {
    // Synced with its directory: durable as it is.
    Put(At("synced"), "synced", true);
    // Named by the synced directory but never synced itself: empty.
    Put(At("listed"), "listed", false);
    Put(At("unlinked"), "unlinked", true);
    SyncDirectory(kDir);
    // A file replaced through a synced temporary, directory not synced.
    Put(At("replaced.tmp"), "replaced 1", true);
    rename(At("replaced.tmp").c_str(), At("replaced").c_str());
    // Rewritten in place, never synced: its start content.
    Put(At("rewritten"), "rewritten 1", false);
    // Created and synced, directory not synced.
    Put(At("created"), "created", true);
    // Created, never synced.
    Put(At("unsynced"), "unsynced", false);
    unlink(At("unlinked").c_str());
    // A new directory with a synced file, no directory synced.
    mkdir(At("sub").c_str(), 0755);
    Put(At("sub/inner"), "inner", true);
    // The cut: a change plan kills the process at its next change.
    boardtest::SetKernelState("fault.kill", "change 1");
    Put(At("synced"), "never written", true);
}

class PowerCut : public CrashBed {
protected:
    void SetUp() override {
        CrashBed::SetUp();
        Put(At("replaced"), "replaced 0", false);
        Put(At("rewritten"), "rewritten 0", false);
        // Tracking starts: the board as it is counts as durable.
        SetKernelState("power.track", "yes");
        sync();
        ASSERT_TRUE(KilledInChild(StepsBeforeTheCut));
        EXPECT_EQ(KernelState("cut.change"), "trunc /etc/crashbed/synced");
    }
};

TEST_F(PowerCut, KeptLeavesDirectoryChangesAndTakesBackWhatNoSyncKept) {
    boardtest::Reboot(boardsim::PowerCut::kKept);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"synced", "synced"},
                                                          {"listed", ""},
                                                          {"replaced", "replaced 1"},
                                                          {"rewritten", "rewritten 0"},
                                                          {"created", "created"},
                                                          {"sub/", ""},
                                                          {"sub/inner", "inner"}}));
    EXPECT_FALSE(FileExists("/.boardsim/durable"));
    EXPECT_EQ(KernelState("power.track"), std::nullopt);
}

TEST_F(PowerCut, UndoneTakesEveryDirectoryBackToItsLastSync) {
    boardtest::Reboot(boardsim::PowerCut::kUndone);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"synced", "synced"},
                                                          {"listed", ""},
                                                          {"unlinked", "unlinked"},
                                                          {"replaced", "replaced 0"},
                                                          {"rewritten", "rewritten 0"}}));
    struct stat st;
    ASSERT_EQ(stat(At("replaced").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PowerCut, ARebootWithoutTrackingIsRefused) {
    boardtest::Reboot();
    std::vector<std::string> notes;
    std::string error;
    EXPECT_FALSE(boardsim::RebootBoard("", &notes, &error, boardsim::PowerCut::kKept));
    EXPECT_NE(error.find("tracked nothing durable"), std::string::npos) << error;
}

} // namespace
