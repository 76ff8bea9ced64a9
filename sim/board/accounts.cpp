// Generated account files of a board.
#include "accounts.h"

#include <charconv>

namespace boardsim {

namespace {

// Accepts only a whole decimal text from 0 to 1000000: from_chars must consume every character, so
// "", "12x" and "+3" fail, and "-1" parses but is rejected by the range check.
bool ParseCount(std::string_view text, int &out) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 1000000) return false;
    out = value;
    return true;
}

} // namespace

// Fills users, groups and shares in that order, stopping at the first field without a colon;
// fields not reached keep their values. "5:2" sets users 5 and groups 2 and returns true;
// "1:2:3:4" reads three fields, finds one more colon and falls out of the loop to false; "5:x"
// returns false with users already set to 5.
bool ParseAccountCounts(const std::string &text, AccountCounts &counts) {
    std::string_view rest = text;
    int *fields[] = {&counts.users, &counts.groups, &counts.shares};
    for (int i = 0; i < 3; ++i) {
        const size_t colon = rest.find(':');
        if (!ParseCount(rest.substr(0, colon), *fields[i])) return false;
        if (colon == std::string_view::npos) return true;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Always writes all three fields, so ParseAccountCounts reads the result back as the same counts.
std::string FormatAccountCounts(const AccountCounts &counts) {
    return std::to_string(counts.users) + ":" + std::to_string(counts.groups) + ":" + std::to_string(counts.shares);
}

std::vector<std::pair<std::string, std::string>> GeneratedAccountFiles(const AccountCounts &counts) {
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                         "guest:x:1025:100:Guest:/nonexist:/bin/sh\n";
    std::string shadow = "root:*:19000:0:99999:7:::\nadmin:$1$admin$0000000000000000000000:19000:0:99999:7:::\n"
                         "guest:*:19000:0:99999:7:::\n";
    // The UID index is the last generated identifier, or 1025 (guest) with no users, capped at
    // 3072: 3 users give 1102, 5000 users give 3072.
    const int lastUid = counts.users > 0 ? 1100 + counts.users - 1 : 1025;
    std::string misc = "#$_@UID__INDEX@_$" + std::to_string(lastUid > 3072 ? 3072 : lastUid) +
                       "$\n# record user misc, format \"user_name:user_privilege:user_mail\"\nadmin:31:\n";
    std::string smb;
    const std::string hash(32, '0');
    for (int i = 0; i < counts.users; ++i) {
        const std::string name = "user" + std::to_string(i), uid = std::to_string(1100 + i);
        passwd += name + ":x:" + uid + ":100:User " + std::to_string(i) + ":/var/services/homes/" + name + ":/bin/sh\n";
        // The salt is the user name cut to its first 8 characters.
        shadow += name + ":$1$" + name.substr(0, 8) + "$0000000000000000000000:19000:0:99999:7:::\n";
        misc += name + ":0:" + name + "@example.com\n";
        smb += name + ":" + uid + ":" + hash + ":" + hash + ":[U          ]:LCT-5F000000:\n";
    }
    // The GID index follows the same rule without a cap: 65536 + groups - 1, or 65536 with no
    // groups.
    std::string group = "#$_@GID__INDEX@_$" + std::to_string(counts.groups > 0 ? 65536 + counts.groups - 1 : 65536) +
                        "$\nroot:x:0:\nusers:x:100:\nadministrators:x:101:admin\n";
    std::string desc;
    for (int i = 0; i < counts.groups; ++i) {
        std::string members;
        // Group i lists user i and user i+1 where they exist: with 3 users, group 2 gets only
        // user2 and group 3 gets nobody but "nobody,nobody".
        for (int m : {i, i + 1}) {
            if (m < counts.users) members += (members.empty() ? "" : ",") + ("user" + std::to_string(m));
        }
        // The form the library writes: an identifier above 65535 gets
        // "nobody" around its members.
        members = members.empty() ? "nobody,nobody" : "nobody," + members + ",nobody";
        group += "group" + std::to_string(i) + ":x:" + std::to_string(65536 + i) + ":" + members + "\n";
        desc += "group" + std::to_string(i) + ":Group " + std::to_string(i) + "\n";
    }
    std::string smbConf = "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n";
    for (int i = 0; i < counts.shares; ++i) {
        const std::string name = "share" + std::to_string(i);
        // Share i is writable by group i mod groups and readable by user i mod users; with no
        // groups or no users that entry is left out, so the list holds only the two "nobody"
        // names.
        const std::string writer = counts.groups > 0 ? "@group" + std::to_string(i % counts.groups) + "," : "";
        const std::string reader = counts.users > 0 ? "user" + std::to_string(i % counts.users) + "," : "";
        smbConf += "[" + name + "]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody," + reader + writer +
                   "nobody\n\tcomment=\"Share " + std::to_string(i) + "\"\n\tpath=/volume1/" + name +
                   "\n\tguest ok=no\n\tbrowseable=yes\n\tftp write only=no\n\tread list=nobody," + reader +
                   "nobody\n\twrite list=nobody," + writer + "nobody\n\twriteable=no\n";
    }
    return {
        {"/etc/passwd", passwd},
        {"/etc/shadow", shadow},
        {"/etc/vexauser.conf", misc},
        {"/usr/vexa/etc/private/smbpasswd", smb},
        {"/etc/group", group},
        {"/etc/group_desc", desc},
        {"/usr/vexa/etc/smb.conf", smbConf},
    };
}

} // namespace boardsim
