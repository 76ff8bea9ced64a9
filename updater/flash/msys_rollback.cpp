// Putting the alternate flash back as it was before the update: unless its
// partitions are known to be the old ones, the flash is formatted to the
// old sizes first; then every partition gets its copy from the backup. A copy
// that cannot be written does not stop the others: the rollback restores
// what it can and reports the failure.
#include "msys.h"

#include <new>
#include <string>
#include <syslog.h>

namespace {

constexpr const char *kRollBack = "UPDTMSysRollBack";

int RollBackAll(const FisEntry *entries, int count, int repartitioned) {
    const int rows = UPDTPlanRowCount();
    if (count < rows) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", kRollBack, __LINE__);
        return -1;
    }
    uint32_t units[UPDT_MSYS_PARTITIONS] = {};
    for (int i = 0; i < rows; ++i) units[i] = UPDTMSysUnits(entries[i].ulSize);
    // A resumed update may have found the flash re-partitioned by the
    // interrupted run; a table that cannot be read proves nothing either.
    if (repartitioned || (rows == UPDT_MSYS_PARTITIONS && UPDTMSysCompareLayout(units) != MSysLayout::kSame)) {
        if (UPDTMSysFormat(units, UPDT_MSYS_PARTITIONS) != 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to resize", kRollBack, __LINE__);
            return -1;
        }
    }
    int result = 0;
    for (int i = 0, progress = 65; i < rows; ++i, progress += 5) {
        const std::string name(FisEntryName(entries[i]));
        const std::string command = "/bin/dd if=\"" + UPDTShellDoubleQuoted(gUpdate.szWorkDir) + "/" +
                                    UPDT_BACKUP_DIR + "/mtd_" + UPDTShellDoubleQuoted(name) + "\" of=\"/dev/mtd" +
                                    std::to_string(i) + "\" bs=" + std::to_string(UPDT_MSYS_UNIT_SIZE);
        VLIBSyslog(LOG_ERR, "%s(%d): command=[%s]", kRollBack, __LINE__, command.c_str());
        if (UPDTExecute(command.c_str()) != 0) {
            VLIBSyslog(LOG_ERR, "%s(%d): fail to restore [%s]; the others are restored still", kRollBack, __LINE__,
                       name.c_str());
            result = -1;
            continue;
        }
        UPDTProgressSet('P', progress);
        VLIBSyslog(LOG_ERR, "%s: Finish updating [%s]", kRollBack, gPatchInfo[i].part);
    }
    return result;
}

} // namespace

extern "C" int UPDTMSysRollBack(const FisEntry *entries, int count, int repartitioned) {
    if (!entries || count < 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    try {
        return RollBackAll(entries, count, repartitioned);
    } catch (const std::bad_alloc &) {
        VLIBSyslog(LOG_ERR, "%s(%d): malloc fail", __func__, __LINE__);
        return -1;
    }
}
