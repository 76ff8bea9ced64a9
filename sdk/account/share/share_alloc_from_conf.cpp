// A share record from the key-value map of its section: lists validated
// against the user and group sets, the access type from "@users" in a list
// or from the two switches.
#define VEXA_MODULE "share_alloc_from_conf"
#include "account/account_internal.h"

#include <strings.h>

using namespace vexa::account;

namespace {

// True when some comma item is exactly "@users", in any case. "bob,@USERS" matches; "@users2" does
// not.
bool HasUsersGroup(const std::string &list) {
    for (std::string_view entry : SplitFields(list, ',')) {
        if (entry.size() == 6 && strncasecmp(entry.data(), "@users", 6) == 0) return true;
    }
    return false;
}

} // namespace

// Builds the record through VEXAShareAlloc, which copies every text, so the map and the local
// strings may go away after the return.
extern "C" VEXASHARE *ShareAllocFromConf(const char *section, const SzHash *map) {
    if (!section || !map) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // The user database is opened only when the group one opened. On a failure the group handle is
    // closed again, so nothing leaks.
    VEXAGROUPDB *groups = VEXAGroupDBOpen();
    VEXAUSERDB *users = groups ? VEXAUserDBOpen() : nullptr;
    if (!groups || !users) {
        if (groups) VEXAGroupDBClose(groups);
        VEXA_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    // Either value may be null. A null path makes VEXAShareAlloc fail, and a null comment becomes
    // "".
    const char *comment = SzVLIBSzHashGetValue(map, "comment");
    const char *path = SzVLIBSzHashGetValue(map, "path");
    const char *keys[3] = {"invalid users", "write list", "read list"};
    std::string lists[3];
    bool present[3] = {false, false, false};
    // A list that fails validation is logged and stays absent, an empty string. The share is still
    // built without it.
    for (int i = 0; i < 3; ++i) {
        const char *value = SzVLIBSzHashGetValue(map, keys[i]);
        if (!value) continue;
        // Items in double quotes (one item with blanks) become plain items.
        const std::string list = ShareConfListRead(value);
        const char *raw = list.c_str();
        char *valid = nullptr;
        int cbValid = 0;
        if (VEXAUserGetValidUserList2(raw, &valid, &cbValid, groups, users) != 0) {
            ACC_LOG(LOG_NOTICE, "VEXAUserGetValidUserList2 error. sz[%d]=[%s]", i, raw);
        } else {
            lists[i] = valid;
            present[i] = true;
        }
        // The validated list is freed whether validation succeeded or not.
        std::free(valid);
    }
    VEXAUserDBClose(users);
    VEXAGroupDBClose(groups);

    // The first list holding @users decides, in the order invalid, write, read. "@users" in both
    // "invalid users" and "write list" gives SHARE_TYPE_NO_ACCESS.
    const int byList[3] = {SHARE_TYPE_NO_ACCESS, SHARE_TYPE_READ_WRITE, SHARE_TYPE_READ_ONLY};
    int fType = 0;
    for (int i = 0; i < 3 && fType == 0; ++i) {
        if (present[i] && HasUsersGroup(lists[i])) fType = byList[i];
    }
    // With no @users anywhere, the type comes from the two switches. A negative result is logged
    // and read-only is used.
    if (fType == 0) {
        const char *guestOk = SzVLIBSzHashGetValue(map, "guest ok");
        const char *writeable = SzVLIBSzHashGetValue(map, "writeable");
        fType = ShareFTypeGetFromConf(guestOk, writeable);
        if (fType < 0) {
            ACC_LOG(LOG_ERR, "errno=%d unknown error!! guest ok = %s, writeable = %s", VLIBErrGet(),
                    guestOk ? guestOk : "NULL", writeable ? writeable : "NULL");
            fType = SHARE_TYPE_READ_ONLY;
        }
    }
    const char *browseable = SzVLIBSzHashGetValue(map, "browseable");
    const char *ftpWriteOnly = SzVLIBSzHashGetValue(map, "ftp write only");
    // source only borrows the section name, the map's values and the strings in lists. These must
    // outlive the VEXAShareAlloc call below.
    VEXASHARE source{};
    source.szName = const_cast<char *>(section);
    source.szComment = const_cast<char *>(comment);
    source.szPath = const_cast<char *>(path);
    source.szDenyList = lists[0].data();
    source.szRWList = lists[1].data();
    source.szROList = lists[2].data();
    source.fType = fType;
    // Case-sensitive: browseable is 1 unless exactly "no", and ftp write only is 0 unless exactly
    // "yes".
    source.fBrowseable = browseable && std::strcmp(browseable, "no") == 0 ? 0 : 1;
    source.fFtpWriteOnly = ftpWriteOnly && std::strcmp(ftpWriteOnly, "yes") == 0 ? 1 : 0;
    return VEXAShareAlloc(&source);
}
