// Regenerating "/usr/vexa/etc/smb.conf" from the share database: the
// reserved sections line by line, then every share in key order, through
// a temporary file that replaces the file only when complete.
#define VEXA_MODULE "share_db_dump"
#include "account/account_internal.h"

#include <cerrno>
#include <sys/stat.h>

using namespace vexa::account;

namespace {

// Item 0 becomes "[name]" and every later item a tab-indented line. An empty list or a failing
// header write returns -1.
int ReservedSectionDump(std::FILE *out, const void *value, int cb) {
    SzList *list = VEXAListDBUnpack(value, cb);
    if (!list) {
        ACC_LOG(LOG_ERR, "errno=%d VEXAListDBUnpack() failed!!", VLIBErrGet());
        return -1;
    }
    int result = 0;
    if (list->nItem < 1 || std::fprintf(out, "[%s]\n", SzVLIBSzListGet(list, 0)) < 0) result = -1;
    for (int i = 1; result == 0 && i < list->nItem; ++i) {
        if (std::fprintf(out, "\t%s\n", SzVLIBSzListGet(list, i)) < 0) result = ACC_FAIL(ERR_WRITE_FAILED);
    }
    VLIBSzListFree(list);
    return result;
}

// The names of a list, each once, in the map's key order.
int RemoveSameUsers(const std::string &users, std::string *out) {
    // Duplicates collapse because each name is a hash key, and empty items are dropped.
    // "bob,,amy,bob" yields amy and bob once each.
    out->clear();
    if (users.empty()) return 0;
    SzHash *map = PslVLIBSzHashAlloc(0);
    if (!map) return -1;
    for (std::string_view name : SplitFields(users, ',')) {
        if (!name.empty() && VLIBSzHashSetValue(&map, std::string(name).c_str(), "") < 0) {
            VLIBSzHashFree(map);
            return -1;
        }
    }
    SzList *keys = PslVLIBSzListAlloc(0);
    // count is -1 when the list cannot be allocated or enumerated. The loop is then skipped and -1
    // is returned.
    const int count = keys ? VLIBSzHashEnumKey(map, &keys) : -1;
    for (int i = 0; i < count; ++i) {
        if (!out->empty()) out->push_back(',');
        *out += SzVLIBSzListGet(keys, i);
    }
    VLIBSzListFree(keys);
    VLIBSzHashFree(map);
    return count < 0 ? -1 : 0;
}

// Writes one share as a Samba section.
int GeneralSectionDump(std::FILE *out, const void *value, int cb) {
    VEXASHARE *share = nullptr;
    int cbAlloc = 0;
    if (VEXAShareDBUnPack(value, cb, &share, &cbAlloc) != 0) {
        ACC_LOG(LOG_ERR, "VEXAShareDBUnPack() failed!! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    vexa::UniqueMalloc<VEXASHARE> owner(share);
    const std::string ro = share->szROList, rw = share->szRWList;
    // valid users is the read list and the write list joined, with each name kept once. Example:
    // ro "amy", rw "bob,amy" gives amy and bob.
    const std::string joined = !ro.empty() && !rw.empty() ? ro + "," + rw : !ro.empty() ? ro : rw;
    std::string valid;
    if (RemoveSameUsers(joined, &valid) != 0) {
        ACC_LOG(LOG_ERR, "RemoveSameUsers() failed! vexaerr=0x%04X, szUserList=[%s]", VLIBErrGet(), joined.c_str());
        return -1;
    }
    char guestOk[4], writeable[4];
    if (ShareFTypeSetToConf(share->fType, guestOk, sizeof(guestOk), writeable, sizeof(writeable)) != 0) {
        ACC_LOG(LOG_ERR, "ShareFTypeSetToConf() failed! vexaerror=0x%04X, session[%s], fType=%d", VLIBErrGet(),
                share->szName, share->fType);
        return -1;
    }
    auto sep = [](const std::string &list) { return list.empty() ? "" : ","; };
    // Each list as Samba reads it: an item with a blank in double quotes.
    const std::string denyItems = ShareConfListWrite(share->szDenyList),
                      roItems = ShareConfListWrite(share->szROList), rwItems = ShareConfListWrite(share->szRWList);
    valid = ShareConfListWrite(valid);
    // Each list is framed by "nobody" at both ends. Deny list "bob" gives "nobody,bob,nobody"; an
    // empty list gives "nobody,nobody". The || chain stops at the first failed write.
    const int written =
        std::fprintf(out, "[%s]\n", share->szName) < 0 ||
        std::fprintf(out, "\tinvalid users=nobody,%s%snobody\n", denyItems.c_str(), sep(denyItems)) < 0 ||
        std::fprintf(out, "\tvalid users=nobody,%s%snobody\n", valid.c_str(), sep(valid)) < 0 ||
        std::fprintf(out, "\tcomment=\"%s\"\n", share->szComment) < 0 ||
        std::fprintf(out, "\tpath=%s\n", share->szPath) < 0 ||
        std::fprintf(out, "\tguest ok=%s\n", guestOk) < 0 ||
        std::fprintf(out, "\tbrowseable=%s\n", share->fBrowseable ? "yes" : "no") < 0 ||
        std::fprintf(out, "\tftp write only=%s\n", share->fFtpWriteOnly ? "yes" : "no") < 0 ||
        std::fprintf(out, "\tread list=nobody,%s%snobody\n", roItems.c_str(), sep(roItems)) < 0 ||
        std::fprintf(out, "\twrite list=nobody,%s%snobody\n", rwItems.c_str(), sep(rwItems)) < 0 ||
        std::fprintf(out, "\twriteable=%s\n", writeable) < 0;
    return written ? ACC_FAIL(ERR_WRITE_FAILED) : 0;
}

} // namespace

// Writes the whole file to a temporary file and renames it over the configuration only when every
// record was written and flushed.
extern "C" int VEXAShareDBDump(VEXABDb *pDb) try {
    if (!pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (DumpAllowed(&pDb, kShareFiles, 1) != 0) return -1;
    // "e" opens the file close-on-exec, a glibc mode flag.
    const char *const tmp = SZF_SMB_CONF ".tmp";
    vexa::UniqueFile out(std::fopen(tmp, "we"));
    if (!out) return ACC_FAIL(ERR_OPEN_FAILED);
    KeepOwnerAndMode(out.get(), SZF_SMB_CONF, false);
    bool failed = false;
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    // The cursor starts at the first record and moves to the next after each read. End of records
    // ends the walk without error; any other read error fails it.
    VEXABDbCursorSetType(pDb, BDB_CURSOR_FIRST);
    for (;;) {
        if (VEXABDbCursorGet(pDb, 0, &key, &cbKey, &value, &cbValue) != 0) {
            failed = VLIBErrGet() != ERR_END_OF_RECORDS;
            break;
        }
        VEXABDbCursorSetType(pDb, BDB_CURSOR_NEXT);
        // A record with no key is skipped with a warning.
        if (!key || cbKey <= 0) {
            ACC_LOG(LOG_WARNING, "VEXABDbCursorGet() get a NULL key!");
            continue;
        }
        const std::string k(static_cast<char *>(key), strnlen(static_cast<char *>(key), cbKey));
        // Keys starting with '#' are dumped only when the rest names a reserved section; other '#'
        // keys are skipped. Every other key is a share.
        if (k.front() == '#') {
            if (VEXAShareSectionTypeGet(k.c_str() + 1) != 1) continue;
            if (ReservedSectionDump(out.get(), value, cbValue) != 0) {
                ACC_LOG(LOG_ERR, "ReservedSectionDump() failed! key=%s, vexaerr=0x%04X", k.c_str(), VLIBErrGet());
                failed = true;
                break;
            }
            continue;
        }
        if (GeneralSectionDump(out.get(), value, cbValue) != 0) {
            ACC_LOG(LOG_ERR, "GeneralSectionDump() failed!! key=%s, vexaerr=0x%04X", k.c_str(), VLIBErrGet());
            failed = true;
            break;
        }
    }
    VEXABDbCursorSetType(pDb, BDB_CURSOR_NEXT);
    std::free(key);
    std::free(value);
    // Flushed and synced before the rename, so the new file is complete on disk when it replaces
    // the old one. A full disk is reported as ERR_NO_SPACE.
    if (!failed && (std::fflush(out.get()) != 0 || fsync(fileno(out.get())) != 0)) {
        ACC_LOG(LOG_ERR, "fflush failed!! errno=%d/%m", errno);
        VEXA_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
        failed = true;
    }
    if (!failed && rename(tmp, SZF_SMB_CONF) != 0) {
        VEXA_ERR(ERR_RENAME_FAILED);
        failed = true;
    }
    // The error code is saved across the close and unlink, then set again. Only a failing unlink
    // replaces it.
    if (failed) {
        const int code = VLIBErrGet();
        out.reset();
        if (unlink(tmp) != 0 && errno != ENOENT) return ACC_FAIL(ERR_REMOVE_FAILED);
        VLIBErrSet(code, VEXA_MODULE, __LINE__);
        return -1;
    }
    struct stat st;
    // The stream still refers to the renamed file, so its mtime is the new configuration's.
    if (fstat(fileno(out.get()), &st) != 0) {
        ACC_LOG(LOG_ERR, "stat() [%s] failed, errno=%d/%m", SZF_SMB_CONF, errno);
        ACC_LOG(LOG_ERR, "ShareDbConfSyncTimeSet() failed! vexaerr=0x%04X", VLIBErrGet());
        return ACC_FAIL(ERR_STAT_FAILED);
    }
    // The stamp is set to the new file's time, so the database counts as current with the file it
    // just wrote.
    if (VEXABDbConfSyncTimeSet(pDb, st.st_mtime) != 0) {
        ACC_LOG(LOG_ERR, "VEXABDbConfSyncTimeSet() failed!! vexaerr=0x%04X", VLIBErrGet());
        ACC_LOG(LOG_ERR, "ShareDbConfSyncTimeSet() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
