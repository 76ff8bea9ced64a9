// One line of a board's command record file (/.boardsim/commands).
//
// Every stand-in of an outside program appends one line per call:
//   <program>\t<arg1>\t<arg2>...\n
// where <program> is the path the stand-in was installed as (for example
// "/sbin/sfdisk"), followed by the arguments it was called with, each
// escaped like the system-log records (\\, \t, \n and \0), so that every
// call is exactly one line.
#ifndef BOARDSIM_COMMAND_RECORD_H
#define BOARDSIM_COMMAND_RECORD_H

#include "syslog_record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

inline constexpr const char *kCommandRecordPath = "/.boardsim/commands";

// PROGRAM and ARGS as one record line, newline included.
inline std::string FormatCommandLine(const std::vector<std::string> &words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += '\t';
        AppendEscaped(line, words[i]);
    }
    line += '\n';
    return line;
}

// Parses one line (without its newline); nullopt when it is not a record.
inline std::optional<std::vector<std::string>> ParseCommandLine(std::string_view line) {
    std::vector<std::string> words;
    for (;;) {
        size_t tab = line.find('\t');
        auto word = Unescape(line.substr(0, tab));
        if (!word) return std::nullopt;
        words.push_back(std::move(*word));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    if (words.front().empty()) return std::nullopt;
    return words;
}

} // namespace boardsim

#endif
