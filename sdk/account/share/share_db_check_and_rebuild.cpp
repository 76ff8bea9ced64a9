// The refresh check of the share database: rebuilt into
// "/tmp/.db.vexashare.tmp" and put in place when missing, short or older
// than the Samba configuration; reopened when replaced by another process.
// A rebuild that fails leaves the database as it was.
#define VEXA_MODULE "share_db_check_and_rebuild"
#include "account/account_internal.h"

#include <cerrno>
#include <unistd.h>

using namespace vexa::account;

namespace {

SetState Check(VEXABDb *db) {
    VEXABDb *handles[1] = {db};
    return CheckSetFiles(handles, kShareFiles, 1, SZ_SHAREDB_PATH);
}

// The handle in *ppSlot gives way to current, marked deprecated first when
// its file was replaced.
void TakeOver(VEXABDb **ppSlot, VEXABDb *current) {
    MarkReplacedFiles(ppSlot, kShareFiles, 1, SZ_SHAREDB_PATH);
    VEXABDbClose(*ppSlot);
    *ppSlot = current;
}

// Rebuilds under the exclusive lock; the new handle replaces *ppSlot, which
// stays as it was when the rebuild fails.
int Rebuild(VEXABDb **ppSlot) {
    SetLock lock(SZ_SHAREDB_PATH, true);
    if (!lock.Held()) return -1;
    // Another process may have rebuilt it while this one waited.
    VEXABDb *current = nullptr;
    const int opened = VEXAShareDBOpenFile(&current, SZ_SHAREDB_PATH);
    if (opened == 1 || (opened == 0 && Check(current) == SetState::kCurrent)) {
        TakeOver(ppSlot, current);
        return 0;
    }
    if (current) VEXABDbClose(current);
    unlink(SZ_SHAREDB_TMP_PATH);
    VEXABDb *fresh = nullptr;
    if (VEXAShareDBOpenFile(&fresh, SZ_SHAREDB_TMP_PATH) < 0) return -1;
    // Closed before the rename: Berkeley DB syncs a file by its name when
    // closing it. Nobody opens the database during a rebuild.
    VEXABDbClose(fresh);
    if (ReplaceSetFiles(kShareFiles, 1, SZ_SHAREDB_TMP_PATH, SZ_SHAREDB_PATH, kShareOldPath, false) != 0) {
        const int code = VLIBErrGet();
        unlink(SZ_SHAREDB_TMP_PATH);
        VLIBErrSet(code, VEXA_MODULE, __LINE__);
        return -1;
    }
    current = nullptr;
    if (VEXAShareDBOpenFile(&current, SZ_SHAREDB_PATH) < 0) return -1;
    TakeOver(ppSlot, current);
    return 0;
}

} // namespace

extern "C" int VEXAShareDBCheckAndRebuild(VEXABDb **ppSlot) try {
    if (!ppSlot || !*ppSlot) return ACC_FAIL(ERR_BAD_PARAMETERS);
    switch (Check(*ppSlot)) {
    case SetState::kCurrent: return 0;
    case SetState::kFailed: return -1;
    case SetState::kRebuild:
        // A process that may not rebuild reads the database as it is.
        if (!MayBuildCaches()) return 0;
        if (Rebuild(ppSlot) != 0) {
            ACC_LOG(LOG_ERR, "VEXAShareDBRebuild failed, vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
        return 1;
    case SetState::kReopen: break;
    }
    if (VEXAShareDBOpenFile(ppSlot, SZ_SHAREDB_PATH) < 0) {
        ACC_LOG(LOG_ERR, "VEXAShareDBOpenFile() Error, VLIBError=(0x%04X)", VLIBErrGet());
        return -1;
    }
    return 1;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
