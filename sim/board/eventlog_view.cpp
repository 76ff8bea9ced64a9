/*
 * Reads an event log file from inside a board's root directory, parses it and prints the formatted
 * table after the log's path. A bad path, an unreadable file or a parse error is reported on
 * stderr and returns 1.
 */
#include "eventlog_view.h"

#include "eventlog_reader.h"
#include "files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace boardsim {

int ShowEventLog(const std::string &root, const std::string &logPath, std::FILE *out) {
    // The path is appended to root unchanged, so it must begin with a slash, and any "/.." is
    // refused.
    if (logPath.empty() || logPath[0] != '/' || logPath.find("/..") != std::string::npos) {
        std::fprintf(stderr, "boardsim: the log must be an absolute path inside the board: %s\n", logPath.c_str());
        return 1;
    }
    std::ifstream file(root + logPath, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "boardsim: cannot read %s in the board %s: %s\n", logPath.c_str(), root.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    eventlog::Log log;
    std::string error;
    if (!eventlog::ParseLog(bytes.str(), &log, &error)) {
        std::fprintf(stderr, "boardsim: %s is damaged: %s\n", logPath.c_str(), error.c_str());
        return 1;
    }
    std::fprintf(out, "%s: %s", logPath.c_str(), eventlog::FormatLog(log).c_str());
    return 0;
}

} // namespace boardsim
