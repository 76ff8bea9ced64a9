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
    MigrationFlags &f = gMigration;
    f.removeAtalkScript = b <= 107;
    f.removeAtalkPrinter = b <= 210;
    f.systemFtpAccounts = b <= 229;
    f.removeProfile = b <= 250;
    f.removeJumboScript = b <= 251;
    f.oldMtuValues = b <= 308;
    f.ftpPassivePorts = b <= 659;
    f.photoSchema = 401 <= b && b <= 424;
    f.videoTables = 401 <= b && b <= 481;
    f.mediaServer = b <= 620;
    f.rsyncdConf = b <= 483;
    f.databaseDump = b <= 537;
    f.eth0MtuKey = b <= 547;
    f.rsyncdSecrets = b <= 552;
    f.smmspGroup = b <= 555;
    f.usbBackupToLocal = b <= 681;
    f.photoPermissions = b <= 702;
    f.passwdHomes = b <= 770;
    f.userPrivilege = b <= 770;
    f.networkBackup = b <= 770;
    f.mailAccounts = b <= 775;
    f.codePageKeys = b <= 807;
    f.languageKeys = b <= 826;
    f.bondMtu = b <= 842 && LoneBondWithoutMtu();
}
