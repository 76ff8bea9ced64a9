// Writing the four user flat files from the user set, in identifier
// order, through temporary files renamed into place only when every write
// succeeded. Domain accounts are never written.
#define VEXA_MODULE "user_db_dump"
#include "account/account_internal.h"

#include <cerrno>
#include <sys/stat.h>

using namespace vexa::account;

namespace {

struct Output {
    const char *path;
    const char *target;
    bool privateFile; // holds password hashes
    vexa::UniqueFile file;
};

bool WriteLine(std::FILE *file, const std::string &line) {
    return std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fputc('\n', file) != EOF;
}

} // namespace

extern "C" int VEXAUserDBDump(VEXAUSERDB *pUserDb) try {
    if (!pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (!HoldsSecrets(pUserDb)) return ACC_FAIL(ERR_PERMISSION_DENIED);
    VEXABDb *handles[kUserFileCount];
    UserSetToHandles(pUserDb, handles);
    if (DumpAllowed(handles, kUserFiles, kUserFileCount) != 0) return -1;
    Output outputs[] = {
        {SZF_PASSWD ".tmp", SZF_PASSWD, false, nullptr},
        {SZF_SHADOW ".tmp", SZF_SHADOW, true, nullptr},
        {SZF_VEXAUSER ".tmp", SZF_VEXAUSER, false, nullptr},
        {SZF_SMBPASSWD ".tmp", SZF_SMBPASSWD, true, nullptr},
    };
    bool failed = false;
    for (Output &out : outputs) {
        out.file.reset(std::fopen(out.path, "we"));
        if (!out.file) {
            ACC_LOG(LOG_ERR, "fail to open file[%s]", out.path);
            VEXA_ERR(ERR_OPEN_FAILED);
            failed = true;
            break;
        }
        KeepOwnerAndMode(out.file.get(), out.target, out.privateFile);
    }
    std::FILE *passwd = outputs[0].file.get();
    std::FILE *shadow = outputs[1].file.get();
    std::FILE *misc = outputs[2].file.get();
    std::FILE *smb = outputs[3].file.get();

    if (!failed) {
        int32_t current = 0;
        if (GetInt32(pUserDb->pPWDUID, BDB_KEY_CURRENT_UID, BDB_KEY_CURRENT_ID_LEN, &current) != 0) {
            current = 0;
        }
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
    while (!failed) {
        if (VEXABDbCursorGet(pUserDb->pPWDUID, 1, &key, &cbKey, &value, &cbValue) != 0) {
            if (VLIBErrGet() != ERR_END_OF_RECORDS) failed = true;
            break;
        }
        VEXABDbCursorSetType(pUserDb->pPWDUID, BDB_CURSOR_NEXT);
        const std::string name(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue));
        if (name.empty() || IsDomainName(name)) continue;
        const int cbName = static_cast<int>(name.size()) + 1;
        std::string line;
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
        if (failed) VEXA_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
    }
    VEXABDbCursorSetType(pUserDb->pPWDUID, BDB_CURSOR_NEXT);
    std::free(key);
    std::free(value);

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
    if (!failed && VEXAUserRenameTmpFiles() != 0) failed = true;
    const int code = VLIBErrGet();
    if (VEXAUserRemoveTmpFiles() != 0 && !failed) failed = true;
    else if (failed) VLIBErrSet(code, VEXA_MODULE, __LINE__);
    if (failed) return -1;
    return VEXAUserDBConfSyncTimeSet(pUserDb);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
