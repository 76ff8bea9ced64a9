// Creates or renames a local account of the board it runs on, through
// VEXAUserSet, so that the change reaches every file that names it.
//   accountset NAME PASSWORD     creates NAME
//   accountset -r OLD NEW        renames OLD to NEW, keeping its password
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: accountset NAME PASSWORD | accountset -r OLD NEW\n");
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

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "-r") != 0) {
        VEXAUSER *user = nullptr;
        if (VEXAUserAlloc(&user, argv[1], argv[2], -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0) != 0) {
            return Report(-1, "create", argv[1]);
        }
        const int result = VEXAUserSet(nullptr, user);
        std::free(user);
        return Report(result, "created", argv[1]);
    }
    if (argc != 4 || std::strcmp(argv[1], "-r") != 0) return Usage();
    // The stored record under its new name: the crypt string passed back
    // keeps the password.
    VEXAUSER *user = nullptr;
    if (VEXAUserGet(argv[2], &user) != 0) return Report(-1, "read", argv[2]);
    VEXAUSER *renamed = nullptr;
    const int made = VEXAUserAlloc(&renamed, argv[3], user->szPasswd, user->uid, user->gid, user->szDesc, nullptr,
                                   user->szShell, user->expire, user->szMail, user->privilege);
    std::free(user);
    if (made != 0) return Report(-1, "rename", argv[2]);
    const int result = VEXAUserSet(argv[2], renamed);
    std::free(renamed);
    return Report(result, "renamed", argv[2]);
}
