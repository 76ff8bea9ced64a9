// The configuration migrations of an update and the installed builds each
// one runs for: the updater sets its migration flags from this table
// (UPDTSetMigrationFlags), and boardsim's migrations view reads the same
// table, so that what the view says the updater will run is what it runs.
// Header only, with no dependency: the simulator includes it as it is.
#ifndef UPDATER_MIGRATE_MIGRATION_THRESHOLDS_H
#define UPDATER_MIGRATE_MIGRATION_THRESHOLDS_H

#include <climits>

// One flag per migration step; set from the installed build b.
struct MigrationFlags {
    bool removeAtalkScript = false;      // b <= 107
    bool removeAtalkPrinter = false;     // b <= 210
    bool systemFtpAccounts = false;      // b <= 229
    bool removeProfile = false;          // b <= 250
    bool removeJumboScript = false;      // b <= 251
    bool oldMtuValues = false;           // b <= 308
    bool ftpPassivePorts = false;        // b <= 659
    bool photoSchema = false;            // 401 <= b <= 424
    bool videoTables = false;            // 401 <= b <= 481
    bool mediaServer = false;            // b <= 620
    bool rsyncdConf = false;             // b <= 483
    bool databaseDump = false;           // b <= 537
    bool eth0MtuKey = false;             // b <= 547
    bool rsyncdSecrets = false;          // b <= 552
    bool smmspGroup = false;             // b <= 555
    bool usbBackupToLocal = false;       // b <= 681
    bool photoPermissions = false;       // b <= 702
    bool passwdHomes = false;            // b <= 770
    bool userPrivilege = false;          // b <= 770
    bool networkBackup = false;          // b <= 770
    bool mailAccounts = false;           // b <= 775
    bool codePageKeys = false;           // b <= 807
    bool languageKeys = false;           // b <= 826
    bool bondMtu = false;                // b <= 842 and one "bond0" and no "bond0_mtu"
};

// Build numbers are signed: a step "up to build N" also runs for a
// negative one.
inline constexpr int kNoLowerBound = INT_MIN;

// A flag is set when lowest <= b <= highest (and, where loneBond is set,
// when "bond0" is the only interface that is not a bonding slave and its
// MTU has never been stored in /etc/vexainfo.conf).
struct MigrationThreshold {
    bool MigrationFlags::*flag;
    int lowest;
    int highest;
    bool loneBond;
};

inline constexpr MigrationThreshold kMigrationThresholds[] = {
    {&MigrationFlags::removeAtalkScript, kNoLowerBound, 107, false},
    {&MigrationFlags::removeAtalkPrinter, kNoLowerBound, 210, false},
    {&MigrationFlags::systemFtpAccounts, kNoLowerBound, 229, false},
    {&MigrationFlags::removeProfile, kNoLowerBound, 250, false},
    {&MigrationFlags::removeJumboScript, kNoLowerBound, 251, false},
    {&MigrationFlags::oldMtuValues, kNoLowerBound, 308, false},
    {&MigrationFlags::ftpPassivePorts, kNoLowerBound, 659, false},
    {&MigrationFlags::photoSchema, 401, 424, false},
    {&MigrationFlags::videoTables, 401, 481, false},
    {&MigrationFlags::mediaServer, kNoLowerBound, 620, false},
    {&MigrationFlags::rsyncdConf, kNoLowerBound, 483, false},
    {&MigrationFlags::databaseDump, kNoLowerBound, 537, false},
    {&MigrationFlags::eth0MtuKey, kNoLowerBound, 547, false},
    {&MigrationFlags::rsyncdSecrets, kNoLowerBound, 552, false},
    {&MigrationFlags::smmspGroup, kNoLowerBound, 555, false},
    {&MigrationFlags::usbBackupToLocal, kNoLowerBound, 681, false},
    {&MigrationFlags::photoPermissions, kNoLowerBound, 702, false},
    {&MigrationFlags::passwdHomes, kNoLowerBound, 770, false},
    {&MigrationFlags::userPrivilege, kNoLowerBound, 770, false},
    {&MigrationFlags::networkBackup, kNoLowerBound, 770, false},
    {&MigrationFlags::mailAccounts, kNoLowerBound, 775, false},
    {&MigrationFlags::codePageKeys, kNoLowerBound, 807, false},
    {&MigrationFlags::languageKeys, kNoLowerBound, 826, false},
    {&MigrationFlags::bondMtu, kNoLowerBound, 842, true},
};

// The row of a flag (every flag has one).
inline constexpr const MigrationThreshold *MigrationThresholdOf(bool MigrationFlags::*flag) {
    for (const MigrationThreshold &threshold : kMigrationThresholds) {
        if (threshold.flag == flag) return &threshold;
    }
    return nullptr;
}

#endif
