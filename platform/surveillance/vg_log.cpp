// VGLog: appending an entry to the surveillance application's log.
#include "vg_log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every field is preceded by its tab, even an empty one, so a null text still gives an empty
// column and each line keeps the same number of columns.
void AppendField(std::string *line, const char *text) {
    line->push_back('\t');
    if (!text) return;
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '\\': *line += "\\\\"; break;
        case '\t': *line += "\\t"; break;
        case '\n': *line += "\\n"; break;
        case '\r': *line += "\\r"; break;
        default: line->push_back(*p);
        }
    }
}

} // namespace

int VGLog(unsigned int type, const char *item, const char *value, const char *extra1, const char *extra2) {
    char stamp[32] = "";
    time_t now = ::time(nullptr);
    struct tm local {};
    // If localtime_r fails, the stamp stays empty and the line begins directly with the tab of the
    // type field.
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char typeText[16];
    // VGLOG_TYPE_NOTIFICATION_SETTING prints as "0x13300011", which is ten characters plus the
    // terminator and fits in 16.
    std::snprintf(typeText, sizeof typeText, "0x%08X", type);
    std::string line = stamp;
    AppendField(&line, typeText);
    AppendField(&line, item);
    AppendField(&line, value);
    AppendField(&line, extra1);
    AppendField(&line, extra2);
    line.push_back('\n');

    // An existing directory is accepted; the open below creates the log file itself with mode
    // 0640.
    if (::mkdir(SZD_VG_LOG, 0755) != 0 && errno != EEXIST) return -1;
    int fd = ::open(SZF_VG_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    ssize_t n;
    // Only an interrupted write is retried; a short write is not continued and counts as a failure
    // below.
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    bool ok = n == static_cast<ssize_t>(line.size());
    // close is evaluated before ok, so the descriptor is closed even after a failed write.
    ok = ::close(fd) == 0 && ok;
    return ok ? 0 : -1;
}
