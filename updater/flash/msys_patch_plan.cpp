// The patch plan on the alternate flash: the plan rows of the FIS path,
// each paired with the driver's partition of the same position, counted in
// units of 16384 bytes out of the flash's 967.
#include "msys.h"

#include <syslog.h>

extern "C" int UPDTMSysInitPatchInfo(const FisEntry *entries, int count) {
    if (!entries || count < 1) {
        VLIBSyslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    for (bool &touched : gPatchTouched) touched = false;
    gEraseBlockSize = UPDT_MSYS_UNIT_SIZE;
    VLIBSyslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_UNITS,
               UPDT_MSYS_UNIT_SIZE);

    // Row i is partition i: a plan of another length than the flash's
    // eight partitions (the junior board's six rows) pairs rows with the
    // wrong partitions, and is refused before anything is changed.
    const int rows = UPDTPlanRowCount();
    if (rows != UPDT_MSYS_PARTITIONS || count < rows) {
        VLIBSyslog(LOG_ERR, "%s(%d): the alternate flash has %d partitions, the plan %d rows", __func__, __LINE__,
                   count, rows);
        return -1;
    }

    uint64_t total = 0;
    for (int i = 0; i < rows; ++i) {
        PATCHINFO &row = gPatchInfo[i];
        const uint64_t nblock = UPDTFillPlanRow(row, entries[i], UPDT_MSYS_UNIT_SIZE, __func__);
        VLIBSyslog(LOG_ERR,
                   "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%u] datalen=[0x%08X] nblock[%llu] "
                   "balance[%d] fneedupdate[%d]",
                   row.part, row.file, row.start, row.size, row.datalen, static_cast<unsigned long long>(nblock),
                   row.balance, row.fneedupdate ? 1 : 0);
        total += nblock;
    }

    if (total > UPDT_MSYS_UNITS) {
        VLIBSyslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %llu blocks)", __func__,
                   __LINE__, static_cast<unsigned long long>(total));
        return -1;
    }
    return 0;
}
