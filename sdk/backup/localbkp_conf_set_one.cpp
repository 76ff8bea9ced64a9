// Writing a local backup set into its file.
#define VEXA_MODULE "localbkp_conf_set_one"
#include "backup_internal.h"

#include <new>

using namespace vexa::backup;

extern "C" int VEXALocalBkpConfSetOne(const char *oldName, const VEXALOCALBKP *pSet) try {
    // A record without a name cannot head a section, so nothing is written.
    if (!pSet || !pSet->szName) return BKP_FAIL(ERR_BAD_PARAMETERS);
    // Null texts are written as empty values rather than refused.
    const auto text = [](const char *value) { return std::string(value ? value : ""); };
    // A destination type the file has no text for is written empty.
    const bool knownDest = pSet->destType >= 0 && pSet->destType < kDestTypeCount;
    // WriteSet puts these keys into the map first. Any other key the old section had is kept after
    // them.
    const std::vector<SetKey> keys = {
        {"dest_type", knownDest ? kDestTypeNames[pSet->destType] : ""},
        {"dest_share", text(pSet->szDestShare)},
        {"bkp_shares", text(pSet->szShares)},
        {"bkp_apps", text(pSet->szApps)},
        {"last_bkp_time", text(pSet->szLastBkpTime)},
        {"last_bkp_result", text(pSet->szLastBkpResult)},
        {"dest_id", text(pSet->szDestId)},
        {"incrbkp", std::to_string(pSet->incrBkp)},
    };
    // A null or empty oldName appends a new section. An oldName that heads a section has that
    // section replaced under pSet->szName.
    return WriteSet(VEXA_MODULE, SZF_LOCALBKP_CONF, oldName, pSet->szName, keys);
} catch (const std::bad_alloc &) {
    return BKP_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return BKP_FAIL(ERR_FAILED);
}
