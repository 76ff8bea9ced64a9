// The rsync server's account names and their credential lines.
#define VEXA_MODULE "netbkp_secret_find"
#include "backup_internal.h"

#include <cerrno>

namespace vexa::backup {

const char *RsyncAccountName(const char *name) {
    // Only an exact "admin" is mapped. Null and every other name pass through unchanged.
    return name && std::strcmp(name, "admin") == 0 ? "root" : name;
}

int FindSecret(const char *name, std::string *credential, int *code) {
    // The "e" mode opens the file close-on-exec.
    const vexa::UniqueFile file(std::fopen(SZF_RSYNCD_SECRETS, "re"));
    if (!file) {
        *code = ERR_OPEN_FAILED;
        return -1;
    }
    const std::string_view account(name);
    LineFile lines(file.get());
    std::string_view line;
    while (lines.Next(&line)) {
        // There must be a ":" right after the name. "root" matches "root:x" and "root:", but not
        // "rootkit:x" or a bare "root". Comment lines are skipped.
        if (IsCommentLine(line) || line.size() <= account.size() || line.substr(0, account.size()) != account ||
            line[account.size()] != ':') {
            continue;
        }
        // The first match wins. Everything after the first ":", further colons included, is the
        // credential.
        if (credential) credential->assign(line.substr(account.size() + 1));
        return 1;
    }
    // Next returns false both at the end of the file and on a read error, so ferror tells the two
    // apart.
    if (lines.Failed()) {
        *code = ERR_READ_FAILED;
        return -1;
    }
    return 0;
}

} // namespace vexa::backup
