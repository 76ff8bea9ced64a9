// Writing a network backup set into its file.
#define VEXA_MODULE "netbkp_conf_set_one"
#include "backup_internal.h"

#include <new>

using namespace vexa::backup;

extern "C" int VEXANetBkpConfSetOne(const char *oldName, const VEXANETBKP *pSet) try {
    // A record without a name cannot head a section, so nothing is written.
    if (!pSet || !pSet->szName) return BKP_FAIL(ERR_BAD_PARAMETERS);
    const auto text = [](const char *value) { return std::string(value ? value : ""); };
    // Numbers are stored whole through std::to_string. A lastBkpStatus of -1 is written "-1" and
    // reads back as -1 through MapNumber.
    const std::vector<SetKey> keys = {
        {"bkp_server", text(pSet->szServer)},
        {"bkp_ip", text(pSet->szIp)},
        {"bkp_auth_user", text(pSet->szAuthUser)},
        {"server_pass", text(pSet->szServerPass)},
        {"last_bkp_time", text(pSet->szLastBkpTime)},
        {"bkp_module", text(pSet->szModule)},
        {"server_pass2", text(pSet->szServerPass2)},
        {"bkp_shares", text(pSet->szShares)},
        {"bkp_apps", text(pSet->szApps)},
        {"last_bkp_status", std::to_string(pSet->lastBkpStatus)},
        {"ssh", std::to_string(pSet->ssh)},
        {"server_type", std::to_string(pSet->serverType)},
        {"blockbkp", std::to_string(pSet->blockBkp)},
        {"incrbkp", std::to_string(pSet->incrBkp)},
    };
    // An oldName naming an existing section renames and replaces it. Otherwise a new section is
    // appended.
    return WriteSet(VEXA_MODULE, SZF_NETBKP_CONF, oldName, pSet->szName, keys);
} catch (const std::bad_alloc &) {
    // Building the keys allocates strings, so a failure there becomes -1 with ERR_OUT_OF_MEMORY.
    return BKP_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return BKP_FAIL(ERR_FAILED);
}
