// Prints the identity of the board it runs on, read the way the appliance's
// own programs read it: model, installed version, build and board kind.
#include "vexa.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string Setting(const char *path, const char *key) {
    char value[128] = "";
    if (VLIBFileGetKeyValue(path, key, value, sizeof value, 0) <= 0) return "?";
    return value;
}

// The board kind: the alternate flash as the flash-kind system call
// reports it, the junior board as its model or the hardware version file
// tells it.
std::string BoardKind(const std::string &model) {
    uint32_t flashKind = 0;
    if (syscall(401, &flashKind) == 0 && (flashKind & 1)) return "alternate";
    if (model.size() > 7 && model.ends_with("_junior")) return "junior";
    std::FILE *f = std::fopen("/proc/sys/kernel/vexa_hw_version", "r");
    if (!f) return "unknown";
    char line[100] = "";
    bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read) return "unknown";
    size_t len = std::strcspn(line, "\n");
    line[len] = '\0';
    return len > 2 && std::strcmp(line + len - 2, "-j") == 0 ? "junior" : "standard";
}

// The accounts, groups and shares, read through the account databases
// (which build their caches on first use).
void PrintAccounts() {
    const int users = VEXAUserTotalNum(AUTH_LOCAL);
    int groups = 0;
    if (VLIBFileLock(LOCK_PASSWD | LOCK_GROUP | LOCK_SHARED_NB, 5) == 0) {
        if (VEXAGROUPDB *set = VEXAGroupDBOpen()) {
            VEXABDbCursorSetType(set->pGRPName, BDB_CURSOR_FIRST);
            VEXAGROUP *group = nullptr;
            while (VEXAGroupDBGetByCursor(set, &group, AUTH_LOCAL, 0) == 0) ++groups;
            std::free(group);
            VEXAGroupDBClose(set);
        }
        VLIBFileUnlock(LOCK_PASSWD | LOCK_GROUP);
    }
    SzList *shares = PslVLIBSzListAlloc(0);
    const int shareCount = shares ? VEXAShareEnum(&shares, SHARE_KIND_NORMAL | SHARE_KIND_USB | SHARE_KIND_SATA) : -1;
    VLIBSzListFree(shares);
    std::printf("accounts: %d users, %d groups, %d shares\n", users, groups, shareCount);
}

} // namespace

int main() {
    const char *version = "/etc.defaults/VERSION";
    std::string model = Setting("/etc.defaults/vexainfo.conf", "unique");
    std::printf("model: %s\n", model.c_str());
    std::printf("version: %s.%s %s\n", Setting(version, "majorversion").c_str(), Setting(version, "minorversion").c_str(),
                Setting(version, "buildphase").c_str());
    std::printf("build: %s\n", Setting(version, "buildnumber").c_str());
    std::printf("board: %s\n", BoardKind(model).c_str());
    if (access("/etc/passwd", F_OK) == 0) PrintAccounts();
    return 0;
}
