// `boardsim eventlog`: an event log file of a board as a table.
#ifndef BOARDSIM_EVENTLOG_VIEW_H
#define BOARDSIM_EVENTLOG_VIEW_H

#include <cstdio>
#include <string>

namespace boardsim {

// Prints the log at logPath (a path inside the board at root) to out;
// 0, or 1 with the reason on stderr when it cannot be read or is damaged.
int ShowEventLog(const std::string &root, const std::string &logPath, std::FILE *out);

} // namespace boardsim

#endif
