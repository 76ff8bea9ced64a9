// One line of a board's system-log record file (/.boardsim/syslog).
//
// The board's log sink writes every datagram it receives on /dev/log as
//   <PRI>\t<ident>\t<text>\n
// where PRI is the decimal syslog priority value as sent (facility | level),
// and ident and text have backslash, tab, newline and NUL escaped as \\, \t,
// \n and \0, so that every record is exactly one line.
#ifndef BOARDSIM_SYSLOG_RECORD_H
#define BOARDSIM_SYSLOG_RECORD_H

#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

inline void AppendEscaped(std::string &out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
}

// Reverses AppendEscaped; nullopt for a malformed escape.
inline std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case '0': out += '\0'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

struct RawSyslogRecord {
    int pri;             // facility | level, as sent
    std::string ident;
    std::string text;
};

inline std::string FormatRecordLine(const RawSyslogRecord &r) {
    std::string line = std::to_string(r.pri);
    line += '\t';
    AppendEscaped(line, r.ident);
    line += '\t';
    AppendEscaped(line, r.text);
    line += '\n';
    return line;
}

// Parses one line (without its newline); nullopt when it is not a record.
inline std::optional<RawSyslogRecord> ParseRecordLine(std::string_view line) {
    size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos || tab1 == 0) return std::nullopt;
    size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return std::nullopt;
    int pri = 0;
    for (char c : line.substr(0, tab1)) {
        if (c < '0' || c > '9' || pri > 100000) return std::nullopt;
        pri = pri * 10 + (c - '0');
    }
    auto ident = Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1));
    auto text = Unescape(line.substr(tab2 + 1));
    if (!ident || !text) return std::nullopt;
    return RawSyslogRecord{pri, std::move(*ident), std::move(*text)};
}

// Identifier of the synchronisation markers that test support sends to the
// sink; records with it are never reported as the board's own messages.
inline constexpr std::string_view kMarkerIdent = "boardtest-marker";

} // namespace boardsim

#endif
