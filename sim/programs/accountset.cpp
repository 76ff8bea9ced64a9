// Creates, renames and looks up the accounts, groups and shares of the
// board it runs on, through the library, so that a change reaches every
// file that names it (the README's main job and the crash sweep use it).
//   accountset NAME PASSWORD     creates NAME (VEXAUserSet)
//   accountset -r OLD NEW        renames OLD to NEW, keeping its password
//   accountset -l CHANGE...      one VEXAUserSetList call: CHANGE is
//                                OLD=NEW (a rename keeping the password),
//                                =NEW:PASSWORD (a creation) or
//                                NAME:PASSWORD (NAME gets that password)
//   accountset -g OLD NEW        renames the group OLD to NEW (VEXAGroupSet),
//                                keeping its identifier and members
//   accountset -s SHARE deny|rw|ro LIST   sets one list of SHARE (comma
//                                separated names) and writes smb.conf back
//   accountset -q NAME...        looks up each account (@NAME: group, /NAME:
//                                share) through the library and prints its
//                                name and identifier; 1 when one is missing
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: accountset NAME PASSWORD | accountset -r OLD NEW | accountset -l CHANGE... |\n"
                         "       accountset -g OLD NEW | accountset -s SHARE deny|rw|ro LIST | accountset -q NAME...\n");
    return 2;
}

int Report(int result, const char *what, const char *name) {
    if (result == 0) {
        std::printf("accountset: %s %s\n", what, name);
        return 0;
    }
    std::fprintf(stderr, "accountset: %s %s failed, vexaerr=0x%04X\n", what, name, VLIBErrGet());
    return 1;
}

// The stored record of OLD under the name NEW; the crypt string passed
// back keeps the password. Null on failure.
VEXAUSER *Renamed(const char *oldName, const char *newName) {
    VEXAUSER *user = nullptr;
    if (VEXAUserGet(oldName, &user) != 0) return nullptr;
    VEXAUSER *renamed = nullptr;
    const int made = VEXAUserAlloc(&renamed, newName, user->szPasswd, user->uid, user->gid, user->szDesc, nullptr,
                                   user->szShell, user->expire, user->szMail, user->privilege);
    std::free(user);
    return made == 0 ? renamed : nullptr;
}

int SetList(int argc, char **argv) {
    std::vector<std::string> oldNames;
    std::vector<VEXAUSER *> users;
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        const std::string change = argv[i];
        const size_t eq = change.find('='), colon = change.find(':');
        VEXAUSER *user = nullptr;
        if (eq != std::string::npos && eq > 0) {
            oldNames.push_back(change.substr(0, eq));
            user = Renamed(oldNames.back().c_str(), change.substr(eq + 1).c_str());
        } else if (colon != std::string::npos) {
            const bool create = eq == 0;
            const std::string name = change.substr(create ? 1 : 0, colon - (create ? 1 : 0));
            oldNames.push_back(create ? "" : name);
            if (VEXAUserAlloc(&user, name.c_str(), change.substr(colon + 1).c_str(), -1, -1, nullptr, nullptr,
                              nullptr, 0, nullptr, 0) != 0)
                user = nullptr;
        } else {
            status = Usage();
            break;
        }
        if (!user) status = Report(-1, "prepare", argv[i]);
        else users.push_back(user);
    }
    if (status == 0) {
        std::vector<const char *> olds;
        for (const std::string &name : oldNames) olds.push_back(name.empty() ? nullptr : name.c_str());
        status = Report(VEXAUserSetList(olds.data(), users.data(), static_cast<int>(users.size())), "set",
                        "the list");
    }
    for (VEXAUSER *user : users) std::free(user);
    return status;
}

int RenameGroup(const char *oldName, const char *newName) {
    VEXAGROUP *group = nullptr;
    if (VEXAGroupGet(oldName, &group) != 0) return Report(-1, "read group", oldName);
    VEXAGROUP *renamed = nullptr;
    const int made = VEXAGroupAlloc2(&renamed, newName, group->gid, group->ppszMember);
    std::free(group);
    if (made != 0) return Report(-1, "rename group", oldName);
    const int result = VEXAGroupSet(oldName, renamed);
    std::free(renamed);
    return Report(result, "renamed group", oldName);
}

int SetShareList(const char *name, const char *which, const char *list) {
    VEXABDb *db = VEXAShareDBOpen();
    if (!db) return Report(-1, "open shares for", name);
    VEXASHARE *share = nullptr;
    int result = VEXAShareDBGet(db, name, &share);
    if (result == 0) {
        VEXASHARE changed = *share;
        char *text = const_cast<char *>(list);
        if (std::strcmp(which, "deny") == 0) changed.szDenyList = text;
        else if (std::strcmp(which, "rw") == 0) changed.szRWList = text;
        else if (std::strcmp(which, "ro") == 0) changed.szROList = text;
        else result = -1;
        if (result == 0) result = VEXAShareDBSet(db, name, &changed);
        if (result == 0) result = VEXAShareDBDump(db);
        std::free(share);
    }
    VEXAShareDBClose(db);
    return Report(result == 0 ? 0 : -1, "set share", name);
}

int Lookup(int argc, char **argv) {
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == '@' || argv[i][0] == '/') {
            VEXAGROUP *group = nullptr;
            VEXASHARE *share = nullptr;
            const bool found = argv[i][0] == '@' ? VEXAGroupGet(argv[i] + 1, &group) == 0 && group
                                                 : VEXAShareGet(argv[i] + 1, &share) == 0 && share;
            if (found) std::printf("%s %d\n", argv[i], group ? group->gid : share->fType);
            else std::printf("%s missing\n", argv[i]);
            if (!found) status = 1;
            std::free(group);
            std::free(share);
            continue;
        }
        VEXAUSER *user = nullptr;
        if (VEXAUserGet(argv[i], &user) != 0 || !user) {
            std::printf("%s missing\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s %d\n", user->szName, user->uid);
        std::free(user);
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "-l") == 0) return argc > 2 ? SetList(argc, argv) : Usage();
    if (argc >= 2 && std::strcmp(argv[1], "-q") == 0) return argc > 2 ? Lookup(argc, argv) : Usage();
    if (argc == 4 && std::strcmp(argv[1], "-g") == 0) return RenameGroup(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "-s") == 0) return SetShareList(argv[2], argv[3], argv[4]);
    if (argc == 3 && argv[1][0] != '-') {
        VEXAUSER *user = nullptr;
        if (VEXAUserAlloc(&user, argv[1], argv[2], -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0) != 0) {
            return Report(-1, "create", argv[1]);
        }
        const int result = VEXAUserSet(nullptr, user);
        std::free(user);
        return Report(result, "created", argv[1]);
    }
    if (argc != 4 || std::strcmp(argv[1], "-r") != 0) return Usage();
    VEXAUSER *renamed = Renamed(argv[2], argv[3]);
    if (!renamed) return Report(-1, "rename", argv[2]);
    const int result = VEXAUserSet(argv[2], renamed);
    std::free(renamed);
    return Report(result, "renamed", argv[2]);
}
