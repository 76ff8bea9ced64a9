// The migration flags derived from the installed build number: which
// configuration migrations an update from that build needs.
#include "updater.h"

#include <cstring>

MigrationFlags gMigration;

namespace {

// Maximum number of interfaces asked for when looking for a lone bond.
constexpr int kMaxInterfaces = 8;

// True when the only interface that is not a bonding slave is "bond0" and
// its MTU has never been stored.
bool LoneBondWithoutMtu() {
    VEXANETIF interfaces[kMaxInterfaces];
    if (VEXANetGetInterfaceInfo(interfaces, kMaxInterfaces, NETIF_KIND_NO_BOND_SLAVE) != 1) return false;
    if (std::strcmp(interfaces[0].szName, "bond0") != 0) return false;
    // 0 is "no such key"; a file that cannot be read tells nothing.
    return VLIBFileGetKeyValue(SZF_VEXA_INFO, "bond0_mtu", nullptr, 0, 0) == 0;
}

} // namespace

extern "C" void UPDTSetMigrationFlags(int b) {
    for (const MigrationThreshold &threshold : kMigrationThresholds) {
        gMigration.*threshold.flag = threshold.lowest <= b && b <= threshold.highest;
        // The interfaces are asked only for the builds the step is for.
        if (threshold.loneBond && gMigration.*threshold.flag) gMigration.*threshold.flag = LoneBondWithoutMtu();
    }
}
