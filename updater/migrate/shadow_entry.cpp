// Whether "/etc/shadow" holds a line of an account: the system accounts
// that the configuration update adds are written into passwd and shadow
// one after the other, and a run cut in between is completed by checking
// each file on its own.
#include "migrate/config_migration.h"
#include "updater.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {

// Longer than any shadow line the board writes.
constexpr int kLineSize = 4096;

} // namespace

extern "C" int UPDTShadowHasEntry(const char *name) {
    if (!name || !*name) return -1;
    struct stat st;
    if (stat("/etc/shadow", &st) != 0 && errno == ENOENT) return 0;
    const std::string prefix = std::string(name) + ":";
    char line[kLineSize];
    const int found = VLIBFileGetLine("/etc/shadow", prefix.c_str(), line, sizeof line, OP_FIND_PREFIX);
    if (found < 0) return VLIBErrGet() == ERR_NOT_FOUND ? 0 : -1;
    return found > 0 ? 1 : 0;
}
