// The account caches built from damaged flat files, end to end: the first
// byte chooses the file ("/etc/passwd", "/etc/shadow", "/etc/group" or the
// Samba configuration), the rest is its text; the others stay valid.
// Building the caches, reading, walking and writing back must fail cleanly
// or succeed, never crash. (Every run builds Berkeley DB files, so it makes
// few runs; fuzz_account_files drives the line parsers alone.)
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Write(const char *path, const char *data, size_t size) {
    std::FILE *f = std::fopen(path, "we");
    if (!f) std::abort();
    if (std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

void Write(const char *path, const std::string &text) { Write(path, text.data(), text.size()); }

void Baseline() {
    mkdir("/usr/vexa/etc", 0755);
    mkdir("/usr/vexa/etc/private", 0700);
    Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\nadmin:x:1024:100::/h:/bin/sh\nzoe:x:1026:100:a;,b:/h:/bin/sh\n");
    Write("/etc/shadow", "root:*:1:0:99999:7:::\nadmin:$1$a$b:1:0:99999:7:::\nzoe:$1$z$z:1:0:99999:7::20000:\n");
    Write("/etc/vexauser.conf", "#$_@UID__INDEX@_$1026$\nzoe:2:zoe@example.com\n");
    Write("/usr/vexa/etc/private/smbpasswd", "zoe:1026:AA:BB:[U          ]:LCT-00000000:\n");
    Write("/etc/group", "users:x:100:zoe,admin\nstaff:x:65536:zoe\n");
    Write("/etc/group_desc", "staff:Staff\n");
    Write("/usr/vexa/etc/smb.conf", "[global]\n\tsecurity = user\n\tworkgroup = W\n[data]\n\tpath=/v/data\n"
                                    "\twrite list=nobody,@staff,zoe,nobody\n");
}

void RemoveCaches() {
    for (const char *set : {"/tmp/.db.user", "/tmp/.db.group"}) {
        for (const char *suffix : {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844",
                                   ".id.0844", ".desc.0844"}) {
            unlink((std::string(set) + suffix).c_str());
        }
    }
    unlink("/tmp/.db.vexashare.0844");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    static const char *const targets[] = {"/etc/passwd", "/etc/shadow", "/etc/group", "/usr/vexa/etc/smb.conf"};
    Baseline();
    const int which = data[0] % 4;
    Write(targets[which], reinterpret_cast<const char *>(data + 1), size - 1);
    RemoveCaches();

    // Only the databases of the file that changed are exercised.
    SzList *list = PslVLIBSzListAlloc(0);
    if (!list) std::abort();
    if (which <= 1) {
        VEXAUSER *user = nullptr;
        VEXAUserGet("zoe", &user);
        VEXAUserGetByUid(0, &user);
        std::free(user);
        VEXAUserEnum(&list, AUTH_LOCAL | AUTH_DOMAIN);
    } else if (which == 2) {
        VEXAGROUP *group = nullptr;
        VEXAGroupGet("users", &group);
        std::free(group);
    } else if (VEXABDb *db = VEXAShareDBOpen()) {
        VEXASHARE *share = nullptr;
        VEXABDbCursorSetType(db, BDB_CURSOR_FIRST);
        while (VEXAShareDBCursorGet(db, &share) == 0) {
            VEXABDbCursorSetType(db, BDB_CURSOR_NEXT);
            if (share->szPath[0] != '/') std::abort(); // paths are checked
        }
        std::free(share);
        VEXAShareDBDump(db);
        VEXAShareDBClose(db);
    }
    VLIBSzListFree(list);
    return 0;
}
