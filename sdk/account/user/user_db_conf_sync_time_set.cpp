// The stamps of the user set: each database gets its flat file's time
// (the identifier index that of "/etc/passwd").
#define VEXA_MODULE "user_db_conf_sync_time_set"
#include "account/account_internal.h"

#include <cerrno>

using namespace vexa::account;

extern "C" int VEXAUserDBConfSyncTimeSet(VEXAUSERDB *pUserDb) try {
    if (!pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const struct {
        VEXABDb *db;
        const char *source;
    } stamps[] = {
        {pUserDb->pPWDName, SZF_PASSWD},    {pUserDb->pPWDUID, SZF_PASSWD},
        {pUserDb->pPWDShadow, SZF_SHADOW},  {pUserDb->pPWDVexaser, SZF_VEXAUSER},
        {pUserDb->pPWDSMB, SZF_SMBPASSWD},
    };
    int result = 0;
    for (const auto &stamp : stamps) {
        if (StampFromFile(stamp.db, stamp.source) == 0) continue;
        if (VLIBErrGet() == ERR_STAT_FAILED) {
            // A flat file that does not exist has no time to keep.
            ACC_LOG(LOG_ERR, "stat [%s] failed!! errno=%d/%m", stamp.source, errno);
            continue;
        }
        result = -1;
    }
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
