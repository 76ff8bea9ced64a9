// Building the user set from the flat files: passwd into the name and
// identifier databases, the identifier counter, the domain accounts, the
// shadow, privilege and Samba lines, and the stamps.
#define VEXA_MODULE "user_db_build"
#include "account/account_set_family.h"

using namespace vexa::account;

// The steps run in a fixed order: passwd lines, identifier counter, domain accounts, the shadow,
// privilege and Samba lines, then the stamps. Each failure returns -1 except the domain step.
extern "C" int VEXAUserDBBuild(VEXAUSERDB *pUserDb) try {
    if (!pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // The callback stores each passwd line unchanged as its record's text, and returns 0 to accept
    // it.
    const auto passwdLine = [](std::string_view line, const std::vector<std::string_view> &,
                               std::string *text) {
        text->assign(line);
        return 0;
    };
    if (FamilyIdLinesBuild(kUserFamily, pUserDb, passwdLine) != 0) {
        ACC_LOG(LOG_ERR, "UserDBPasswdBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (FamilyNextIdBuild(kUserFamily, pUserDb) != 0) {
        ACC_LOG(LOG_ERR, "UserDBNextUidBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    // A failed domain build is logged and reported, but the build goes on, so the local accounts
    // and stamps are still written.
    if (UserDBDomainBuild(pUserDb) != 0) {
        ACC_LOG(LOG_ERR, "UserDBDomainBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        ReportDomainBuildFailure();
    }
    // The short-circuit || stops at the first of the three line databases that fails.
    if (FamilyLineBuild(kUserFamily, pUserDb->pPWDShadow, SZF_SHADOW) != 0 ||
        FamilyLineBuild(kUserFamily, pUserDb->pPWDVexaser, SZF_VEXAUSER) != 0 ||
        FamilyLineBuild(kUserFamily, pUserDb->pPWDSMB, SZF_SMBPASSWD) != 0) {
        ACC_LOG(LOG_ERR, "UserDBGetLineBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    // The stamps come last, so a set is stamped only once every database above has been filled.
    if (VEXAUserDBConfSyncTimeSet(pUserDb) != 0) {
        ACC_LOG(LOG_ERR, "UserDbConfSyncTimeSet() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    // Exceptions are mapped to error codes here, so none crosses the C boundary.
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
