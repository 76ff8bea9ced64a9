// The updater's own functions and its process-wide update state.
#ifndef UPDATER_H
#define UPDATER_H

#include "vexa.h"

#ifdef __cplusplus
#include "migrate/migration_thresholds.h"
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Result codes (the exit status) ------------------------------------
enum {
    UPDT_OK = 0,
    UPDT_ERR_OPEN_CWD = 1,
    UPDT_ERR_RETURN_CWD = 2,
    UPDT_ERR_CHDIR = 3,
    UPDT_ERR_READ_VER = 6,
    UPDT_ERR_READ_PATCH_VER = 7,
    UPDT_ERR_READ_MOD = 8,
    UPDT_ERR_READ_PATCH_MOD = 9,
    UPDT_ERR_VERSION = 10,
    UPDT_ERR_COMPANY = 12,
    UPDT_ERR_PATCH = 13,
    UPDT_ERR_UNKNOWN = 14,
    UPDT_ERR_BACKUP = 15,
    UPDT_ERR_NO_SPACE = 16,
    UPDT_ERR_CONFIG = 17,
    UPDT_ERR_READ_FIS = 18,
    UPDT_ERR_PATCH_INFO = 19,
    UPDT_ERR_FLASH = 20,
    UPDT_ERR_MIGRATION = 21,
    UPDT_ERR_DEFAULT_FS = 22,
    UPDT_ERR_DRIVER_BUFFER = 23,
    UPDT_ERR_REBOOT = 24,
};
#define UPDT_RESULT_COUNT 25
// Message key of a result code 0..24 (null for any other value).
const char *SzUPDTResultMessageKey(int result);

// ---- Reporting files ---------------------------------------------------
#define SZF_UPDATE_LOG      "/var/log/vexaupdate.log"
#define SZF_UPDATE_PROGRESS "/tmp/update.progress"
#define SZF_UPDATE_MESSAGE  "/tmp/update.message"
#define UPDT_LOG_MAX_SIZE   10000

void UPDTLogInit(void);
void UPDTLogLine(const char *message);
void UPDTProgressSet(char stage, int percent);
int UPDTFileWriteLocked(const char *path, const char *text, int wait);
int UPDTExecute(const char *command);
// Writes key "extramsg" of the message file.
int UPDTMessageSet(const char *text);

// ---- Board kind, analysis and migration flags --------------------------
int VEXAIsJuniorBoard(void);
int ErrUPDTIAnalyze_WholeSystem(void);
void UPDTSetMigrationFlags(int installedBuild);

// ---- System partition checks -------------------------------------------
int UPDTCheckSystemPartition(int64_t extractSizeKiB);
int UPDTIsSystemPartitionResizeable(void);

// ---- Ethernet MTU around flashing --------------------------------------
// Lowers the MTU of "eth0" to 1500 when the board supports MTU settings and
// "eth0_mtu" is set to something else; remembers the old value.
void UPDTEth0MtuLower(void);
// Sets the MTU of "eth0" back to the remembered value, if it was lowered.
void UPDTEth0MtuRestore(void);

// ---- The driver ----------------------------------------------------------
// Path of the MTD device that holds the RedBoot FIS directory.
extern char gszDevMtdPartition[16];

// Parses the command line into gUpdate: 0 to go on, 1 after printing the
// usage (exit 0), -1 for an invalid option (exit -1).
int UPDTParseOptions(int argc, char **argv);

// Runs one whole update as the program does; returns the exit status.
int UPDTMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

// The process-wide update state, owned by the driver and read by the stages.
struct UpdateState {
    char szVolume[32] = "/volume1";
    char szWorkDir[256] = "";
    bool fGroupUpdate = false;
    bool fJunior = false;
    bool fNoInitrd = false;
    bool fDriverBuffer = true;
    bool fWriteableArea = false;
    bool fFisRepair = false;
    char stage = 'A';
    char szSavedEth0Mtu[16] = "";
    bool fMtuLowered = false;
    int installedBuild = 0;
    int nPartition = 8; // flash partitions of the board kind: 6 junior, 8 otherwise
};

// One flag per migration step (migrate/migration_thresholds.h), set from
// the installed build number.
extern UpdateState gUpdate;
extern MigrationFlags gMigration;
#endif

#endif
