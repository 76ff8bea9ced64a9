// UPDTSetMigrationFlags: one flag per migration step, each set up to the
// last installed build that needs the step.
#include "updater.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The pointer to member lets one loop test every flag through gMigration.*flag.
struct Threshold {
    const char *name;
    bool MigrationFlags::*flag;
    int first; // first build that needs the step
    int last;  // last build that needs it
};

// INT_MIN as first means the step has no lower bound. Only photoSchema and videoTables start at
// 401.
const Threshold kThresholds[] = {
    {"removeAtalkScript", &MigrationFlags::removeAtalkScript, INT_MIN, 107},
    {"removeAtalkPrinter", &MigrationFlags::removeAtalkPrinter, INT_MIN, 210},
    {"systemFtpAccounts", &MigrationFlags::systemFtpAccounts, INT_MIN, 229},
    {"removeProfile", &MigrationFlags::removeProfile, INT_MIN, 250},
    {"removeJumboScript", &MigrationFlags::removeJumboScript, INT_MIN, 251},
    {"oldMtuValues", &MigrationFlags::oldMtuValues, INT_MIN, 308},
    {"ftpPassivePorts", &MigrationFlags::ftpPassivePorts, INT_MIN, 659},
    {"photoSchema", &MigrationFlags::photoSchema, 401, 424},
    {"videoTables", &MigrationFlags::videoTables, 401, 481},
    {"mediaServer", &MigrationFlags::mediaServer, INT_MIN, 620},
    {"rsyncdConf", &MigrationFlags::rsyncdConf, INT_MIN, 483},
    {"databaseDump", &MigrationFlags::databaseDump, INT_MIN, 537},
    {"eth0MtuKey", &MigrationFlags::eth0MtuKey, INT_MIN, 547},
    {"rsyncdSecrets", &MigrationFlags::rsyncdSecrets, INT_MIN, 552},
    {"smmspGroup", &MigrationFlags::smmspGroup, INT_MIN, 555},
    {"usbBackupToLocal", &MigrationFlags::usbBackupToLocal, INT_MIN, 681},
    {"photoPermissions", &MigrationFlags::photoPermissions, INT_MIN, 702},
    {"passwdHomes", &MigrationFlags::passwdHomes, INT_MIN, 770},
    {"userPrivilege", &MigrationFlags::userPrivilege, INT_MIN, 770},
    {"networkBackup", &MigrationFlags::networkBackup, INT_MIN, 770},
    {"mailAccounts", &MigrationFlags::mailAccounts, INT_MIN, 775},
    {"codePageKeys", &MigrationFlags::codePageKeys, INT_MIN, 807},
    {"languageKeys", &MigrationFlags::languageKeys, INT_MIN, 826},
};

// Each bound is tested from both sides: last is set and last + 1 is not, and for a lower bound,
// first is set and first - 1 is not.
TEST(MigrationFlags, EachFlagCoversItsBuilds) {
    for (auto &t : kThresholds) {
        SCOPED_TRACE(t.name);
        UPDTSetMigrationFlags(t.last);
        EXPECT_TRUE(gMigration.*t.flag) << "build " << t.last;
        UPDTSetMigrationFlags(t.last + 1);
        EXPECT_FALSE(gMigration.*t.flag) << "build " << t.last + 1;
        if (t.first != INT_MIN) {
            UPDTSetMigrationFlags(t.first);
            EXPECT_TRUE(gMigration.*t.flag) << "build " << t.first;
            UPDTSetMigrationFlags(t.first - 1);
            EXPECT_FALSE(gMigration.*t.flag) << "build " << t.first - 1;
        }
    }
}

// Build -1 sets removeAtalkScript (-1 ≤ 107) and clears photoSchema (-1 < 401). An unsigned
// comparison would make -1 huge and clear both.
TEST(MigrationFlags, SignedBuildNumbersCompareAsSigned) {
    UPDTSetMigrationFlags(-1);
    EXPECT_TRUE(gMigration.removeAtalkScript);
    EXPECT_FALSE(gMigration.photoSchema);
    // 843 is above every last in the table (the highest is 826) and above bondMtu's last build,
    // 842, so no flag is set.
    UPDTSetMigrationFlags(843);
    for (auto &t : kThresholds) EXPECT_FALSE(gMigration.*t.flag) << t.name;
    EXPECT_FALSE(gMigration.bondMtu);
}

// This board has eth0 and no bond: the bond's MTU needs no migration.
TEST(MigrationFlags, NoBondNoBondMtu) {
    // 842 is within bondMtu's builds, so the flag stays clear here only because this board has no
    // bond.
    UPDTSetMigrationFlags(842);
    EXPECT_FALSE(gMigration.bondMtu);
}

} // namespace
