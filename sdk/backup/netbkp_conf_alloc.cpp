// A network backup set's record from the keys of its section.
#define VEXA_MODULE "netbkp_conf_alloc"
#include "backup_internal.h"

#include <new>

using namespace vexa::backup;

extern "C" VEXANETBKP *VEXANetBkpConfAlloc(const char *name, const SzHash *psh) try {
    if (!name || !*name) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    using R = VEXANETBKP;
    // All texts are copied into one block with the record. An absent key gives "", so both
    // credentials are empty rather than null.
    R *set = AllocRecord<R>({
        {&R::szName, name},
        {&R::szServer, MapText(psh, "bkp_server")},
        {&R::szIp, MapText(psh, "bkp_ip")},
        {&R::szAuthUser, MapText(psh, "bkp_auth_user")},
        {&R::szServerPass, MapText(psh, "server_pass")},
        {&R::szLastBkpTime, MapText(psh, "last_bkp_time")},
        {&R::szModule, MapText(psh, "bkp_module")},
        {&R::szServerPass2, MapText(psh, "server_pass2")},
        {&R::szShares, MapText(psh, "bkp_shares")},
        {&R::szApps, MapText(psh, "bkp_apps")},
    });
    if (!set) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Each default applies only when the key is absent: last_bkp_status -1, server_type 1, the
    // rest 0. A present "abc" reads as 0, not as the default.
    set->lastBkpStatus = MapNumber(psh, "last_bkp_status", -1);
    set->ssh = MapNumber(psh, "ssh", 0);
    set->blockBkp = MapNumber(psh, "blockbkp", 0);
    set->incrBkp = MapNumber(psh, "incrbkp", 0);
    set->serverType = MapNumber(psh, "server_type", 1);
    return set;
} catch (const std::bad_alloc &) {
    VEXA_ERR(ERR_OUT_OF_MEMORY);
    return nullptr;
} catch (...) {
    VEXA_ERR(ERR_FAILED);
    return nullptr;
}
