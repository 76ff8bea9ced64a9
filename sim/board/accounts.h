// Generated account files for a board: N users, groups and shares in the
// appliance's flat-file formats, for tests, benchmarks and trying things
// by hand (boardsim create --accounts USERS[:GROUPS[:SHARES]]).
#ifndef BOARDSIM_ACCOUNTS_H
#define BOARDSIM_ACCOUNTS_H

#include <string>
#include <utility>
#include <vector>

namespace boardsim {

struct AccountCounts {
    int users = 0;
    int groups = 0;
    int shares = 0;
};

// Parses "USERS[:GROUPS[:SHARES]]" (each 0 to 1000000).
bool ParseAccountCounts(const std::string &text, AccountCounts &counts);
std::string FormatAccountCounts(const AccountCounts &counts);

// (path in the board, content) of every account file: /etc/passwd,
// /etc/shadow, /etc/vexauser.conf, /usr/vexa/etc/private/smbpasswd,
// /etc/group, /etc/group_desc and /usr/vexa/etc/smb.conf. Users are
// "user<i>" with identifiers from 1100, groups "group<i>" from 65536 with
// two members each, shares "share<i>" under /volume1.
std::vector<std::pair<std::string, std::string>> GeneratedAccountFiles(const AccountCounts &counts);

} // namespace boardsim

#endif
