// Putting the flash back as it was before the update: every partition this
// run changed (resized, unlocked, erased, wrote or gave a new entry) gets
// its old place and size, its backup copy and its old FIS directory entry.
// A partition the run never touched is left alone, even when the plan
// flagged it: rewriting it would only risk it (the boot loader among
// them). The FIS directory's own partition holds the entries: when the run
// only rewrote entries there (a resumed run finds them changed), the old
// entries are sent again one by one, and the partition is erased and
// rewritten from its backup only when it holds something else, an image a
// run wrote. The first failure ends the rollback.
#include "flash.h"

#include <cstring>
#include <new>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

constexpr const char *kRollBack = "UPDTRollBack";
// More than a directory partition holds.
constexpr size_t kMaxDirectoryBytes = 16u << 20;

// The entry fields that the entry request sets.
bool SameEntryFields(const FisEntry &a, const FisEntry &b) {
    return a.ulFlashAddr == b.ulFlashAddr && a.ulSize == b.ulSize && a.ulDataLength == b.ulDataLength;
}

// The old entries (ENTRIES) that the directory device must get again,
// when sending them gives back the directory of the backup COPY byte for
// byte; false when it does not (or cannot be read), and the partition must
// be rewritten from the copy.
bool EntriesToRestore(const FisEntry *entries, int count, const std::string &copy, std::vector<int> *resend) {
    std::string now, saved;
    if (!flash::ReadWhole(gszDevMtdPartition, &now, kMaxDirectoryBytes) ||
        !flash::ReadWhole(copy, &saved, kMaxDirectoryBytes) || now.size() != saved.size())
        return false;
    // The live entries, up to the end mark, as the requests would leave
    // them.
    const size_t live = [&] {
        size_t n = 0;
        while ((n + 1) * sizeof(FisEntry) <= now.size() &&
               static_cast<unsigned char>(now[n * sizeof(FisEntry)]) != FIS_END_MARK)
            ++n;
        return n;
    }();
    std::vector<FisEntry> after(live);
    if (live > 0) std::memcpy(after.data(), now.data(), live * sizeof(FisEntry));
    for (int i = 0; i < count; ++i) {
        const std::string name(FisEntryName(entries[i]));
        const int idx = UPDTFindFisEntry(name.c_str(), after.data(), static_cast<int>(live));
        if (idx < 0) return false;
        FisEntry &entry = after[static_cast<size_t>(idx)];
        if (SameEntryFields(entry, entries[i])) continue;
        entry.ulFlashAddr = entries[i].ulFlashAddr;
        entry.ulSize = entries[i].ulSize;
        entry.ulDataLength = entries[i].ulDataLength;
        resend->push_back(i);
    }
    if (live > 0) std::memcpy(now.data(), after.data(), live * sizeof(FisEntry));
    return now == saved;
}

// Sends the old entries RESEND of ENTRIES to the directory device.
bool RestoreEntries(const FisEntry *entries, const std::vector<int> &resend) {
    for (int i : resend) {
        const std::string name(FisEntryName(entries[i]));
        VLIBSyslog(LOG_ERR, "%s: restore the FIS entry of [%s]", kRollBack, name.c_str());
        const FisEntryUpdate entry =
            FisEntryUpdateMake(name.c_str(), entries[i].ulFlashAddr, entries[i].ulSize, entries[i].ulDataLength);
        if (VEXAMTDModifyFISEntry(gszDevMtdPartition, &entry) != 0) {
            VLIBSyslog(LOG_ERR, "%s: VEXAMTDModifyFISEntry() fail", kRollBack);
            return false;
        }
    }
    return true;
}

// Everything the rollback needs of one written row.
struct Restore {
    int row;
    const char *device;
    const FisEntry *old;
};

int RollBackRows(const FisEntry *entries, int count) {
    const int rows = UPDTPlanRowCount();
    Restore restore[UPDT_MAX_PARTITIONS];
    FlashRange from[UPDT_MAX_PARTITIONS], to[UPDT_MAX_PARTITIONS];
    int n = 0;
    for (int i = 0; i < rows; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (!gPatchTouched[i]) continue;
        const int idx = GetIdxByName(row.part, entries, count);
        if (idx < 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", kRollBack, __LINE__, i, row.part);
            return -1;
        }
        const char *device = SzUPDTGetDeviceByName(row.part);
        if (!device) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to get device path", kRollBack, __LINE__);
            return -1;
        }
        restore[n] = {i, device, &entries[idx]};
        from[n] = {row.start, row.size};
        to[n] = {entries[idx].ulFlashAddr, entries[idx].ulSize};
        ++n;
    }

    // The old places first, one partition at a time in an order that never
    // puts one over another's current range (a row that gave blocks to a
    // later one gets them back after that one has shrunk).
    const char *devices[UPDT_MAX_PARTITIONS];
    for (int k = 0; k < n; ++k) devices[k] = restore[k].device;
    if (!UPDTMoveRanges(devices, from, to, n)) {
        VLIBSyslog(LOG_ERR, "%s: VEXAMTDModifyPartitionSize() fail", kRollBack);
        return -1;
    }

    int next = 0;
    for (int i = 0; i < rows; ++i) {
        if (next >= n || restore[next].row != i) {
            VLIBSyslog(LOG_ERR, "%s: skip recoverying [%s]", kRollBack, gPatchInfo[i].part);
            continue;
        }
        const Restore &r = restore[next++];
        // The backup file carries the name as the old directory spells it.
        const std::string name(FisEntryName(*r.old));
        const std::string copy = std::string(gUpdate.szWorkDir) + "/" + UPDT_BACKUP_DIR + "/mtd_" + name;
        std::vector<int> resend;
        if (std::strcmp(r.device, gszDevMtdPartition) == 0 && EntriesToRestore(entries, count, copy, &resend)) {
            if (!RestoreEntries(entries, resend)) return -1;
            continue;
        }
        if (VEXAMTDUnlockPartition(r.device) != 0) {
            VLIBSyslog(LOG_ERR, "%s: unlock [%s] fail", kRollBack, r.device);
            return -1;
        }
        VLIBSyslog(LOG_ERR, "%s:%d(%s) VEXAMTDErasePartition(%s)...", "updater", __LINE__, kRollBack, r.device);
        if (VEXAMTDErasePartition(r.device) != 0) {
            VLIBSyslog(LOG_ERR, "%s: VEXAMTDErasePartition() fail", kRollBack);
            return -1;
        }
        const std::string command = "/bin/dd if=\"" + UPDTShellDoubleQuoted(gUpdate.szWorkDir) + "/" +
                                    UPDT_BACKUP_DIR + "/mtd_" + UPDTShellDoubleQuoted(name) + "\" of=\"" +
                                    UPDTShellDoubleQuoted(r.device) + "\" bs=" + std::to_string(UPDT_ROLLBACK_BLOCK);
        VLIBSyslog(LOG_ERR, "%s(%d): command=[%s]", kRollBack, __LINE__, command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;

        const FisEntryUpdate entry =
            FisEntryUpdateMake(name.c_str(), r.old->ulFlashAddr, r.old->ulSize, r.old->ulDataLength);
        if (VEXAMTDModifyFISEntry(gszDevMtdPartition, &entry) != 0) {
            VLIBSyslog(LOG_ERR, "%s: VEXAMTDModifyFISEntry() fail", kRollBack);
            return -1;
        }
    }
    return 0;
}

} // namespace

extern "C" int UPDTRollBack(const FisEntry *entries, int count) {
    if (!entries || count < 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    try {
        return RollBackRows(entries, count);
    } catch (const std::bad_alloc &) {
        VLIBSyslog(LOG_ERR, "%s(%d): malloc fail", __func__, __LINE__);
        return -1;
    }
}
