// Runs a command inside a board with bubblewrap.
#ifndef BOARDSIM_SANDBOX_H
#define BOARDSIM_SANDBOX_H

#include "profile.h"

#include <string>
#include <vector>

namespace boardsim {

// Exit status when the board itself could not be started.
constexpr int kSetupFailure = 125;

struct RunRequest {
    std::vector<std::string> binds;   // host paths bound read-only at their own path
    std::vector<std::string> command; // program and arguments
    bool watch = false;               // draw the update's progress while it runs
    std::vector<std::string> rwBinds; // host paths bound writable at their own path
};

// Runs the command in the board at ROOT with its system-log sink, its
// network and its stand-ins; returns the command's exit status (128 +
// signal when it was killed), or kSetupFailure.
int RunInBoard(const std::string &root, const Profile &profile, const RunRequest &request);

} // namespace boardsim

#endif
