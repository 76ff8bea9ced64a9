// Scenario support for disktune: runs the real binary in the board and
// shows what it changed under /sys/block, file by file.
#ifndef DISKTUNE_SCENARIO_H
#define DISKTUNE_SCENARIO_H

#include "board_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace scenario {

struct DiskTuneRun {
    int status = -1;
    std::string out; // standard output
};

// Runs disktune with ARGS (fixed words, joined for the shell).
inline DiskTuneRun RunDiskTune(const std::string &args = "") {
    DiskTuneRun run;
    const std::string command = std::string(DISKTUNE_BINARY) + (args.empty() ? "" : " " + args);
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return run;
    }
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

using SysTree = std::map<std::string, std::string>;

// Every file under /sys/block with its first line.
inline SysTree SysBlock() {
    SysTree tree;
    for (auto &entry : std::filesystem::recursive_directory_iterator("/sys/block"))
        if (entry.is_regular_file()) {
            std::string text = boardtest::ReadFile(entry.path());
            tree[entry.path()] = text.substr(0, text.find('\n'));
        }
    return tree;
}

// The files that differ: path -> "before -> after".
inline std::map<std::string, std::string> Changes(const SysTree &before, const SysTree &after) {
    std::map<std::string, std::string> changes;
    for (auto &[path, text] : after) {
        auto it = before.find(path);
        std::string old = it == before.end() ? "(none)" : it->second;
        if (old != text) changes[path] = old + " -> " + text;
    }
    return changes;
}

// Keeps the board's first /sys/block and puts it back after each test.
class SysBlockTest : public testing::Test {
protected:
    static void SetUpTestSuite() { initial_ = new SysTree(SysBlock()); }
    static void TearDownTestSuite() { delete initial_; }
    void TearDown() override {
        for (auto &[path, text] : *initial_) {
            chmod(path.c_str(), 0644);
            boardtest::WriteFile(path, text + "\n");
        }
    }
    static const SysTree &Initial() { return *initial_; }
    static std::map<std::string, std::string> ChangesSinceStart() { return Changes(*initial_, SysBlock()); }

private:
    static inline SysTree *initial_ = nullptr;
};

} // namespace scenario

#endif
