// The MTU of "eth0" during an update: jumbo frames are turned off while
// the flash is written and turned back on at the very end.
#include "updater.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr const char *kInterface = "eth0";
constexpr const char *kUpdateMtu = "1500";

} // namespace

extern "C" void UPDTEth0MtuLower(void) {
    gUpdate.szSavedEth0Mtu[0] = '\0';
    char support[8];
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO_DEFS, "supportMTU", support, sizeof support, 0) <= 0 ||
        strcasecmp(support, "yes") != 0)
        return;
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, "eth0_mtu", gUpdate.szSavedEth0Mtu, sizeof gUpdate.szSavedEth0Mtu, 0) <=
        0) {
        gUpdate.szSavedEth0Mtu[0] = '\0';
        return;
    }
    if (std::strcmp(gUpdate.szSavedEth0Mtu, kUpdateMtu) == 0) return;
    if (VEXANetSetMTUEth(kUpdateMtu, kInterface) == 0) gUpdate.fMtuLowered = true;
}

extern "C" void UPDTEth0MtuRestore(void) {
    if (!gUpdate.fMtuLowered) return;
    // Nothing more can be done about a failure at the end of the update;
    // the interface then keeps the safe MTU.
    VEXANetSetMTUEth(gUpdate.szSavedEth0Mtu, kInterface);
    gUpdate.fMtuLowered = false;
}
