// What the backup tests read back: a set file's sections and the log.
#ifndef BACKUP_TEST_SUPPORT_H
#define BACKUP_TEST_SUPPORT_H

#include "board_test.h"

#include <algorithm>
#include <string>
#include <syslog.h>
#include <vector>

namespace backuptest {

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of section name in a set file's text, sorted (the map that
// wrote them decides their order), or {"missing"}.
inline std::vector<std::string> SectionLines(const std::string &text, const std::string &name) {
    const std::string header = "[" + name + "]\n";
    size_t at = text.rfind(header, 0) == 0 ? 0 : text.find("\n" + header);
    if (at == std::string::npos) return {"missing"};
    at = text.find('\n', at + (at == 0 ? 0 : 1)) + 1;
    std::vector<std::string> lines;
    while (at < text.size() && text[at] != '[') {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return Sorted(std::move(lines));
}

// Whether a message at error priority begins with head and ends with tail:
// the source line between them is the module's business.
inline bool Logged(const std::string &head, const std::string &tail) {
    for (const std::string &m : boardtest::SyslogMessages(LOG_ERR)) {
        if (m.rfind(head, 0) == 0 && m.size() >= head.size() + tail.size() &&
            m.compare(m.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

// The messages at error priority, one per line (for failure reports).
inline std::string Errors() {
    std::string all;
    for (const std::string &m : boardtest::SyslogMessages(LOG_ERR)) all += m + "\n";
    return all;
}

} // namespace backuptest

#endif
