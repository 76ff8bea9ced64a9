// Writing the four user flat files from the user set, in identifier
// order, through temporary files that replace the files together, under
// the replace record (account_journal.h), only when every write
// succeeded. Domain accounts are never written.
#define VEXA_MODULE "user_db_dump"
#include "account/account_journal.h"

#include <cerrno>
#include <sys/stat.h>

using namespace vexa::account;

namespace {

// One temporary output: written at path, then put in place of target by the replace step at the
// end.
struct Output {
    const char *path;
    const char *target;
    bool privateFile; // holds password hashes
    vexa::UniqueFile file;
};

// True only when every byte of the line and its newline were written.
bool WriteLine(std::FILE *file, const std::string &line) {
    return std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fputc('\n', file) != EOF;
}

} // namespace

namespace vexa::account {

// renameRecord, when given, is written as one more temporary file and replaced in the same step as
// the four flat files.
int UserDBDumpWith(VEXAUSERDB *pUserDb, const std::string *renameRecord) {
    if (!pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (!HoldsSecrets(pUserDb)) return ACC_FAIL(ERR_PERMISSION_DENIED);
    // A change cut before is completed before its temporary files are
    // written over; the set, opened before, missed it.
    if (const int recovered = RecoverUserFiles(); recovered != 0) {
        // A negative result fails with the error recovery left. A positive one means a cut change
        // was just completed, so this set is stale and the dump is refused as invalid.
        return recovered < 0 ? -1 : ACC_FAIL(ERR_DB_INVALID);
    }
    VEXABDb *handles[kUserFileCount];
    UserSetToHandles(pUserDb, handles);
    // The handles are checked before any temporary file is opened.
    if (DumpAllowed(handles, kUserFiles, kUserFileCount) != 0) return -1;
    Output outputs[] = {
        {SZF_PASSWD ".tmp", SZF_PASSWD, false, nullptr},
        {SZF_SHADOW ".tmp", SZF_SHADOW, true, nullptr},
        {SZF_VEXAUSER ".tmp", SZF_VEXAUSER, false, nullptr},
        {SZF_SMBPASSWD ".tmp", SZF_SMBPASSWD, true, nullptr},
    };
    bool failed = false;
    for (Output &out : outputs) {
        // Mode "we" opens for writing, truncating, with close-on-exec. A temporary file left by an
        // earlier attempt is overwritten.
        out.file.reset(std::fopen(out.path, "we"));
        if (!out.file) {
            ACC_LOG(LOG_ERR, "fail to open file[%s]", out.path);
            VEXA_ERR(ERR_OPEN_FAILED);
            failed = true;
            // The first open failure stops the loop. The remaining files stay null and are skipped
            // when closing.
            break;
        }
        // A temporary file takes the owner and mode of the file it will replace. privateFile marks
        // the shadow and Samba files.
        KeepOwnerAndMode(out.file.get(), out.target, out.privateFile);
    }
    std::FILE *passwd = outputs[0].file.get();
    std::FILE *shadow = outputs[1].file.get();
    std::FILE *misc = outputs[2].file.get();
    std::FILE *smb = outputs[3].file.get();

    if (!failed) {
        int32_t current = 0;
        // A missing or unreadable counter is written as 0.
        if (GetInt32(pUserDb->pPWDUID, BDB_KEY_CURRENT_UID, BDB_KEY_CURRENT_ID_LEN, &current) != 0) {
            current = 0;
        }
        // The privilege file starts with the counter line and a format comment, ahead of the
        // account lines.
        if (std::fprintf(misc, "#$%s$%d$\n", "_@UID__INDEX@_", current) < 0 ||
            std::fprintf(misc, "%s\n",
                         "# record user misc, format \"user_name:user_privilege:user_mail\"") < 0) {
            VEXA_ERR(ERR_WRITE_FAILED);
            failed = true;
        }
    }
    if (!failed && VEXABDbCursorSetType(pUserDb->pPWDUID, BDB_CURSOR_FIRST) != 0) failed = true;
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    // The walk follows the identifier index, so all four files come out in identifier order. End
    // of records ends it normally; any other cursor error fails the dump.
    while (!failed) {
        if (VEXABDbCursorGet(pUserDb->pPWDUID, 1, &key, &cbKey, &value, &cbValue) != 0) {
            if (VLIBErrGet() != ERR_END_OF_RECORDS) failed = true;
            break;
        }
        // The cursor is moved before the record is handled, so the continue below still advances.
        VEXABDbCursorSetType(pUserDb->pPWDUID, BDB_CURSOR_NEXT);
        const std::string name(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue));
        // Empty names and domain names are skipped, which keeps domain accounts out of every file.
        if (name.empty() || IsDomainName(name)) continue;
        const int cbName = static_cast<int>(name.size()) + 1;
        std::string line;
        // A missing passwd or shadow line is only logged and the account is left out of that file.
        // Privilege and Samba lines are optional and skipped silently.
        if (GetText(pUserDb->pPWDName, name.c_str(), cbName, &line) != 0) {
            ACC_LOG(LOG_ERR, "VEXABDbGet(pUserDb->pPWDName) [%s] failed. vexaerr=0x%04X", name.c_str(),
                    VLIBErrGet());
        } else if (!WriteLine(passwd, line)) {
            failed = true;
        }
        if (GetText(pUserDb->pPWDShadow, name.c_str(), cbName, &line) != 0) {
            ACC_LOG(LOG_ERR, "VEXABDbGet(pUserDb->pPWDShadow) [%s] failed. vexaerr=0x%04X",
                    name.c_str(), VLIBErrGet());
        } else if (!WriteLine(shadow, line)) {
            failed = true;
        }
        if (GetText(pUserDb->pPWDVexaser, name.c_str(), cbName, &line) == 0 && !WriteLine(misc, line)) {
            failed = true;
        }
        if (GetText(pUserDb->pPWDSMB, name.c_str(), cbName, &line) == 0 && !WriteLine(smb, line)) {
            failed = true;
        }
        // errno from the failed write picks the no-space code over the generic one.
        if (failed) VEXA_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
    }
    VEXABDbCursorSetType(pUserDb->pPWDUID, BDB_CURSOR_NEXT);
    // The key and value buffers are handed back to each cursor read and freed once, after the
    // walk.
    std::free(key);
    std::free(value);

    // Each opened file is always closed. It is flushed and synced only while nothing has failed,
    // and a close error counts only as the first failure, so the earliest error code is kept.
    for (Output &out : outputs) {
        if (!out.file) continue;
        if (!failed && std::fflush(out.file.get()) != 0) {
            ACC_LOG(LOG_ERR, "fflush failed!! errno=%d/%m", errno);
            VEXA_ERR(ERR_WRITE_FAILED);
            failed = true;
        }
        if (!failed && fsync(fileno(out.file.get())) != 0) {
            ACC_LOG(LOG_ERR, "fsync() failed!! errno=%d/%m", errno);
            VEXA_ERR(ERR_WRITE_FAILED);
            failed = true;
        }
        if (std::fclose(out.file.release()) != 0 && !failed) {
            VEXA_ERR(ERR_WRITE_FAILED);
            failed = true;
        }
    }
    std::vector<ReplacePair> pairs = UserReplacePairs();
    if (!failed && renameRecord) {
        pairs.push_back(RenameRecordPair());
        if (WriteSyncedFile(pairs.back().temporary, *renameRecord) != 0) failed = true;
    }
    // The flat files are replaced only when every write succeeded.
    if (!failed && ReplaceFilesTogether(kUserReplaceRecord, SZ_USERDB_PREFIX, pairs) != 0) failed = true;
    // Once the record is in place the temporary files are the change: the
    // next completion renames them.
    struct stat st;
    // A failure after the record exists leaves the temporary files in place for the next
    // completion, so nothing is removed here.
    if (failed && lstat(kUserReplaceRecord, &st) == 0) return -1;
    // The error code is saved so that a failing cleanup cannot overwrite the dump's own error. It
    // is restored just below.
    const int code = VLIBErrGet();
    // A cleanup failure fails the dump only when the dump had otherwise succeeded.
    if (VEXAUserRemoveTmpFiles() != 0 && !failed) failed = true;
    else if (failed) VLIBErrSet(code, VEXA_MODULE, __LINE__);
    if (renameRecord) unlink(RenameRecordPair().temporary.c_str());
    if (failed) return -1;
    // On success the set is stamped again with the new flat files' times, so the next refresh
    // check finds it current.
    return VEXAUserDBConfSyncTimeSet(pUserDb);
}

} // namespace vexa::account

extern "C" int VEXAUserDBDump(VEXAUSERDB *pUserDb) try {
    // Dumps without a rename record.
    return UserDBDumpWith(pUserDb, nullptr);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
