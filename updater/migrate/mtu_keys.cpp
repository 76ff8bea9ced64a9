// The Ethernet MTU settings of older builds: jumbo frame sizes the new
// drivers no longer take, the old key "MTUValue" that became "eth0_mtu",
// and the bond's own key, which takes the Ethernet value.
#include "migrate/config_migration.h"
#include "updater.h"

#include <cstring>
#include <syslog.h>

namespace {

constexpr const char *kOldKey = "MTUValue";
constexpr int kValueSize = 32;

} // namespace

extern "C" void UPDTMigrateOldMtuValue(void) {
    char value[kValueSize] = "";
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, kOldKey, value, sizeof value, 0) <= 0) return;
    const char *replacement = nullptr;
    if (std::strcmp(value, "4074") == 0) replacement = "4000";
    else if (std::strcmp(value, "9000") == 0) replacement = "8000";
    if (!replacement) return;
    if (VLIBFileSetKeyValue(SZF_VEXA_INFO, kOldKey, replacement, SZ_FMT_KEY_QUOTED_VALUE) < 0)
        VLIBSyslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/vexainfo.conf.", "updater", __LINE__);
}

extern "C" void UPDTMigrateMtuValueKey(void) {
    char value[kValueSize] = "";
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, kOldKey, value, sizeof value, 0) > 0 &&
        VLIBFileSetKeyValue(SZF_VEXA_INFO, "eth0_mtu", value, SZ_FMT_KEY_QUOTED_VALUE) < 0)
        VLIBSyslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/vexainfo.conf.", "updater", __LINE__);
    VLIBFileRemoveKey(SZF_VEXA_INFO, kOldKey);
}

extern "C" void UPDTMigrateBondMtu(void) {
    char value[kValueSize] = "";
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, "eth0_mtu", value, sizeof value, 0) <= 0) return;
    if (VLIBFileSetKeyValue(SZF_VEXA_INFO, "bond0_mtu", value, SZ_FMT_KEY_QUOTED_VALUE) < 0)
        VLIBSyslog(LOG_ERR, "%s:%d Failed to update [%s] in /etc/vexainfo.conf.", "updater", __LINE__, "bond0_mtu");
}
