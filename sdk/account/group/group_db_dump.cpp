// Writing "/etc/group" (marker line first, then the local groups in
// identifier order) and "/etc/group_desc" from the group set, through
// temporary files that replace both together under the replace record
// (account_journal.h), only when both were written.
#define VEXA_MODULE "group_db_dump"
#include "account/account_journal.h"

#include <sys/stat.h>

#include <cerrno>

using namespace vexa::account;

namespace {

using HashPtr = std::unique_ptr<SzHash, void (*)(SzHash *)>;

// Every record of a database (internal ones skipped) into a map.
int LoadMap(VEXABDb *db, SzHash **map) {
    // Starts at the first record; after each read the cursor is switched to NEXT so the loop moves
    // forward.
    if (VEXABDbCursorSetType(db, BDB_CURSOR_FIRST) != 0) return -1;
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    int result = 0;
    // The key and value buffers are handed back to each call and freed once at the end.
    while (VEXABDbCursorGet(db, 1, &key, &cbKey, &value, &cbValue) == 0) {
        VEXABDbCursorSetType(db, BDB_CURSOR_NEXT);
        const std::string k(static_cast<char *>(key), strnlen(static_cast<char *>(key), cbKey));
        const std::string v(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue));
        if (VLIBSzHashSetValue(map, k.c_str(), v.c_str()) < 0) {
            result = -1;
            break;
        }
    }
    // The loop ends on any failed read, and only ERR_END_OF_RECORDS counts as a normal end.
    if (result == 0 && VLIBErrGet() != ERR_END_OF_RECORDS) result = -1;
    // Leaves the cursor in the NEXT mode, the mode a freshly opened handle has.
    VEXABDbCursorSetType(db, BDB_CURSOR_NEXT);
    std::free(key);
    std::free(value);
    return result;
}

bool WriteLine(std::FILE *file, const char *line) {
    return std::fputs(line, file) >= 0 && std::fputc('\n', file) != EOF;
}

} // namespace

extern "C" int VEXAGroupDBDump(VEXAGROUPDB *pGroupDb) try {
    if (!pGroupDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXABDb *handles[kGroupFileCount];
    GroupSetToHandles(pGroupDb, handles);
    // A change cut before is completed before its temporary files are
    // written over; the set, opened before, missed it.
    if (const int recovered = RecoverGroupFiles(); recovered != 0) {
        // A negative result keeps the recovery's own error; a positive one is reported as
        // ERR_DB_INVALID.
        return recovered < 0 ? -1 : ACC_FAIL(ERR_DB_INVALID);
    }
    if (DumpAllowed(handles, kGroupFiles, kGroupFileCount) != 0) return -1;
    const char *const groupTmp = "/etc/group_tmp";
    const char *const descTmp = "/etc/group_desc.tmp";
    // The "e" mode flag opens the file close-on-exec.
    vexa::UniqueFile group(std::fopen(groupTmp, "we"));
    if (!group) {
        ACC_LOG(LOG_ERR, "Fail to open file[%s]", groupTmp);
        return ACC_FAIL(ERR_OPEN_FAILED);
    }
    vexa::UniqueFile desc(std::fopen(descTmp, "we"));
    if (!desc) {
        ACC_LOG(LOG_ERR, "Fail to open file[%s]", descTmp);
        // Closes the first temporary file before unlinking it.
        group.reset();
        unlink(groupTmp);
        return ACC_FAIL(ERR_OPEN_FAILED);
    }
    KeepOwnerAndMode(group.get(), SZF_GROUP, false);
    KeepOwnerAndMode(desc.get(), SZF_GROUP_DESC, false);
    bool failed = false;
    HashPtr lines(PslVLIBSzHashAlloc(0), VLIBSzHashFree);
    HashPtr descs(PslVLIBSzHashAlloc(0), VLIBSzHashFree);
    // The maps are handed out as raw pointers because LoadMap may replace them through
    // VLIBSzHashSetValue; the reset calls below take ownership of the current pointers again.
    SzHash *linesMap = lines.release();
    SzHash *descsMap = descs.release();
    if (!linesMap || !descsMap || LoadMap(pGroupDb->pGRPName, &linesMap) != 0 ||
        LoadMap(pGroupDb->pGRPDesc, &descsMap) != 0) {
        failed = true;
    }
    lines.reset(linesMap);
    descs.reset(descsMap);

    if (!failed) {
        int32_t current = 0;
        // A missing counter is written as 0.
        if (GetInt32(pGroupDb->pGRPGID, BDB_KEY_CURRENT_GID, BDB_KEY_CURRENT_ID_LEN, &current) != 0) {
            current = 0;
        }
        // Writes the marker line; for example, a counter of 1005 gives "#$_@GID__INDEX@_$1005$".
        failed = std::fprintf(group.get(), "#$%s$%d$\n", "_@GID__INDEX@_", current) < 0;
    }
    if (!failed && VEXABDbCursorSetType(pGroupDb->pGRPGID, BDB_CURSOR_FIRST) != 0) failed = true;
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    // Walks the id database in key order. Each value is a group name whose full line comes from
    // the name map; empty and domain names are skipped.
    while (!failed) {
        if (VEXABDbCursorGet(pGroupDb->pGRPGID, 1, &key, &cbKey, &value, &cbValue) != 0) {
            if (VLIBErrGet() != ERR_END_OF_RECORDS) failed = true;
            break;
        }
        VEXABDbCursorSetType(pGroupDb->pGRPGID, BDB_CURSOR_NEXT);
        const std::string name(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue));
        if (name.empty() || IsDomainName(name)) continue;
        const char *line = SzVLIBSzHashGetValue(lines.get(), name.c_str());
        // Every local id must have a name line, and a missing one fails the whole dump with
        // ERR_NOT_FOUND.
        if (!line) {
            ACC_LOG(LOG_ERR, "SzVLIBSzHashGetValue(%s) failed", name.c_str());
            VEXA_ERR(ERR_NOT_FOUND);
            failed = true;
            break;
        }
        if (!WriteLine(group.get(), line)) failed = true;
        // A description is optional; a group without one adds no line to the description file.
        if (const char *text = SzVLIBSzHashGetValue(descs.get(), name.c_str())) {
            if (!WriteLine(desc.get(), text)) failed = true;
        }
    }
    VEXABDbCursorSetType(pGroupDb->pGRPGID, BDB_CURSOR_NEXT);
    std::free(key);
    std::free(value);

    for (std::FILE *file : {group.get(), desc.get()}) {
        // Both files are flushed and synced before any replacement is tried; ENOSPC becomes
        // ERR_NO_SPACE.
        if (!failed && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
            const int error = errno;
            ACC_LOG(LOG_ERR, "fflush() failed!! errno=%d/%m", error);
            VEXA_ERR(error == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
            failed = true;
        }
    }
    // release() passes each file to fclose exactly once, and a close error also fails the dump.
    if (std::fclose(group.release()) != 0 && !failed) failed = true;
    if (std::fclose(desc.release()) != 0 && !failed) failed = true;

    if (!failed && ReplaceFilesTogether(kGroupReplaceRecord, SZ_GROUPDB_PREFIX, GroupReplacePairs()) != 0) {
        ACC_LOG(LOG_ERR, "GROUPIRenameTempFiles() failed!! errno=%d/%m", errno);
        failed = true;
        // Once the record is in place the temporary files are the change:
        // the next completion renames them.
        struct stat st;
        // Returns without removing the temporary files, since the next completion renames them.
        if (lstat(kGroupReplaceRecord, &st) == 0) return -1;
    }
    // Runs on success and on failure alike; ENOENT is accepted, as happens when the files were
    // already renamed.
    for (const char *path : {groupTmp, descTmp}) {
        if (unlink(path) != 0 && errno != ENOENT) {
            ACC_LOG(LOG_ERR, "Remove [%s] failed! errno=%d/%m", path, errno);
            VEXA_ERR(ERR_REMOVE_FAILED);
            ACC_LOG(LOG_ERR, "GROUPIRemoveTempFiles() failed!! errno=%d/%m", errno);
            failed = true;
        }
    }
    if (failed) return -1;
    // The stamps are refreshed only after both files are in place.
    if (GroupDbConfSyncTimeSet(pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDbConfSyncTimeSet() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
