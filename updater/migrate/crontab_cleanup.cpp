// New builds vacuum their databases and clean the log folder themselves:
// the crontab lines of older builds that did it go. Every line containing
// the text goes, as a line filter would drop it; the crontab is rewritten
// through the library's safe rewrite, so it keeps its owner and mode and is
// never left half-written.
#include "migrate/config_migration.h"
#include "updater.h"

#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kCrontab = "/etc/crontab";

// Removes every line of the crontab that contains TEXT; false when the
// file could not be rewritten.
bool RemoveLinesContaining(const char *text) {
    for (;;) {
        const int removed = VLIBFileSetLine(kCrontab, text, nullptr, OP_FIND_ANY);
        if (removed < 0) return false;
        if (removed == 0) return true;
    }
}

} // namespace

extern "C" void UPDTCleanCrontab(void) {
    // No crontab, nothing to drop (and none is made).
    if (access(kCrontab, F_OK) != 0) return;
    if (!RemoveLinesContaining("vacuumdb"))
        VLIBSyslog(LOG_ERR, "%s(%d) Failed to remove vacuumdb from crontab.", "updater", __LINE__);
    if (!RemoveLinesContaining("/bin/rm -f /var/log/*.html"))
        VLIBSyslog(LOG_ERR, "%s(%d) Failed to remove \"rm -f /var/log/*.html\" from crontab.", "updater", __LINE__);
}
