// The mail submission program runs as group "smmsp"; the new firmware's
// administrator must be one of its members.
#include "migrate/service_migration.h"
#include "updater.h"

#include <string>
#include <syslog.h>

namespace {

constexpr const char *kFunction = "CheckAndUpdateSmmspGroup";
constexpr const char *kGroupFile = "/etc/group";
constexpr const char *kPrefix = "smmsp:";
constexpr const char *kAdmin = "admin";
constexpr int kLineSize = 1024;

// The line with "admin" among its members. A line holding "nobody" gets
// "admin" before its last member ("user1,nobody" becomes
// "user1,admin,nobody"; a lone member counts as the last one); any other
// line gets "admin" at its end. No member is lost.
std::string WithAdmin(const std::string &line) {
    if (line.find("nobody") == std::string::npos) return line + "," + kAdmin;
    size_t last = line.rfind(',');
    if (last == std::string::npos) last = line.rfind(':');
    if (last == std::string::npos) return line + "," + kAdmin;
    return line.substr(0, last + 1) + kAdmin + "," + line.substr(last + 1);
}

} // namespace

extern "C" void CheckAndUpdateSmmspGroup(void) {
    char line[kLineSize] = "";
    if (VLIBFileGetLine(kGroupFile, kPrefix, line, sizeof line, OP_FIND_PREFIX) <= 0) {
        VLIBSyslog(LOG_ERR, "%s (%s):%d VLIBFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]", "updater",
                   kFunction, __LINE__, kGroupFile, kPrefix, VLIBErrGet());
        return;
    }
    const std::string current(line);
    if (current.find(kAdmin) != std::string::npos) return;
    if (VLIBFileSetLine(kGroupFile, kPrefix, WithAdmin(current).c_str(), OP_FIND_PREFIX) < 0) {
        VLIBSyslog(LOG_ERR, "%s (%s):%d VLIBFileSetLine() write %s failed! key=[%s] errno=[0x%04X]", "updater",
                   kFunction, __LINE__, kGroupFile, kPrefix, VLIBErrGet());
    }
}
