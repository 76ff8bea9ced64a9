// Domain membership and the workgroup or realm from the Samba
// configuration, and whether Samba runs.
#define VEXA_MODULE "wins_query1"
#include "account_internal.h"

// The [global] section of SZF_SMB_CONF is read. Security "ads" yields the realm, anything else the
// workgroup. *pfMember is 1 for "ads" or "domain", and the optional *pfSamba is 1 only when
// runsamba is "yes".
extern "C" int VEXAWinsQuery1(char *buf, int cbBuf, int *pfMember, int *pfSamba) try {
    if (!buf || cbBuf <= 0 || !pfMember) return ACC_FAIL(ERR_BAD_PARAMETERS);
    SzHash *section = PslVLIBSzHashAlloc(0);
    if (!section) return -1;
    std::unique_ptr<SzHash, void (*)(SzHash *)> owner(section, VLIBSzHashFree);
    // VLIBFileGetSection takes the hash by address and may replace it. Ownership is released and
    // then taken back from whatever pointer it left, on failure as well as on success.
    if (VLIBFileGetSection(SZF_SMB_CONF, "global", &section) < 0) {
        owner.release();
        owner.reset(section);
        return -1;
    }
    owner.release();
    owner.reset(section);
    const char *security = SzVLIBSzHashGetValue(section, "security");
    if (!security) {
        ACC_LOG(LOG_ERR, "get security failed");
        return ACC_FAIL(ERR_NOT_FOUND);
    }
    const bool ads = std::strcmp(security, "ads") == 0;
    const char *key = ads ? "realm" : "workgroup";
    const char *value = SzVLIBSzHashGetValue(section, key);
    if (!value) {
        ACC_LOG(LOG_ERR, "get %s failed", key);
        return ACC_FAIL(ERR_NOT_FOUND);
    }
    // buf must hold the value plus its NUL: a 9-byte value needs cbBuf of at least 10. *pfMember
    // is written only after buf.
    if (std::strlen(value) >= static_cast<size_t>(cbBuf)) return ACC_FAIL(ERR_BUFFER_TOO_SMALL);
    std::strcpy(buf, value);
    *pfMember = ads || std::strcmp(security, "domain") == 0 ? 1 : 0;
    if (pfSamba) {
        *pfSamba = 0;
        if (VLIBFileLock(LOCK_VEXAINFO | LOCK_SHARED_NB, 10) == 0) {
            char run[16] = "";
            if (VLIBFileGetKeyValue(SZF_VEXA_INFO, "runsamba", run, sizeof(run), 0) > 0 &&
                std::strcmp(run, "yes") == 0) {
                *pfSamba = 1;
            }
            VLIBFileUnlock(LOCK_VEXAINFO);
        }
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
