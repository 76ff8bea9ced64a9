/*
 * vexa/backup.h - libvexa: network and local backup sets, and the rsync
 * server's accounts.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_BACKUP_H
#define VEXA_BACKUP_H

#include <stdint.h>
#include "vexa/conf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The backup set files: one section per set, named after the set. */
#define SZF_NETBKP_CONF   "/etc/vexanetbkp.conf"
#define SZF_LOCALBKP_CONF "/etc/vexalocalbkp.conf"

/* Backup type codes of the list functions. */
#define BACKUP_TYPE_NETBKP   0
#define BACKUP_TYPE_LOCALBKP 1

/* The longest set name a set file can hold (its section header). */
#define BACKUP_SET_NAME_MAX 194

/* VEXALOCALBKP.destType, stored as "internal", "usb", "esata", "usbbkp",
 * "esatabkp"; -1 for anything else. */
#define LOCALBKP_DEST_INTERNAL 0
#define LOCALBKP_DEST_USB      1
#define LOCALBKP_DEST_ESATA    2
#define LOCALBKP_DEST_USBBKP   3
#define LOCALBKP_DEST_ESATABKP 4

/*
 * A network backup set (to an rsync server). The record is one heap block,
 * its texts inside it; free it with free(). Every text is set (empty when
 * its key is absent).
 */
typedef struct VEXANETBKP {
    int32_t lastBkpStatus; /* "last_bkp_status", -1 when absent */
    int32_t ssh;           /* "ssh", 0 */
    int32_t blockBkp;      /* "blockbkp", 0 */
    int32_t incrBkp;       /* "incrbkp", 0 */
    int32_t serverType;    /* "server_type", 1 */
    char *szName;          /* the section name */
    char *szServer;        /* "bkp_server" */
    char *szIp;            /* "bkp_ip" */
    char *szAuthUser;      /* "bkp_auth_user" */
    char *szServerPass;    /* "server_pass" */
    char *szLastBkpTime;   /* "last_bkp_time" */
    char *szModule;        /* "bkp_module" */
    char *szServerPass2;   /* "server_pass2" */
    char *szShares;        /* "bkp_shares" */
    char *szApps;          /* "bkp_apps" */
} VEXANETBKP;

/* A local backup set (to an internal, USB or eSATA disk); one heap block,
 * free it with free(). */
typedef struct VEXALOCALBKP {
    int32_t destType;      /* "dest_type", LOCALBKP_DEST_*, -1 */
    int32_t incrBkp;       /* "incrbkp", 0 */
    char *szName;          /* the section name */
    char *szDestId;        /* "dest_id" */
    char *szDestShare;     /* "dest_share" */
    char *szShares;        /* "bkp_shares" */
    char *szApps;          /* "bkp_apps" */
    char *szLastBkpTime;   /* "last_bkp_time" */
    char *szLastBkpResult; /* "last_bkp_result" */
} VEXALOCALBKP;

/* Number of section header lines of a file; 0 when it does not exist. */
int VEXABackupConfSectionCount(const char *path);
/* Every set of the type's file, in file order: *pprgSets becomes a new
 * array of that many records (VEXANETBKP * or VEXALOCALBKP *; null when
 * there are none). Returns the count, or -1. */
int VEXABackupConfGetAll(void ***pprgSets, int type);
/* Frees the records of an array from VEXABackupConfGetAll and the array. */
void VEXABackupConfFreeAll(void **rgSets, int count, int type);

/* A record from a section's map (null: no keys); null on failure. */
VEXANETBKP *VEXANetBkpConfAlloc(const char *name, const SzHash *psh);
VEXALOCALBKP *VEXALocalBkpConfAlloc(const char *name, const SzHash *psh);
/* Writes a set: a new section when oldName is null or empty, otherwise the
 * section oldName replaced by the record (keys the record does not know
 * stay). A name already taken by another set is refused. 0 or -1. */
int VEXANetBkpConfSetOne(const char *oldName, const VEXANETBKP *pSet);
int VEXALocalBkpConfSetOne(const char *oldName, const VEXALOCALBKP *pSet);

/*
 * The network backup's crypt of a password: traditional DES crypt with a
 * salt of four letters (its first two used), kept in SZF_NETBKP_CRYPT_CONF
 * under "netbkp_crypt_salt" (default "VxBk"); every program that checks
 * such a credential must use the same salt. Returns the length written,
 * or -1 (ERR_BUFFER_TOO_SMALL when the result does not fit).
 */
#define SZF_NETBKP_CRYPT_CONF "/usr/vexa/etc/private/netbkpcrypt.conf"
int VEXANetBkpCryptPass(const char *password, char *out, int cbOut);

/* The rsync server: its configuration, its accounts' credentials ("name:
 * credential" lines; user 0, group 25, mode 0640) and its start script.
 * The account "admin" is written as "root" in both files. */
#define SZF_RSYNCD_CONF    "/etc/rsyncd.conf"
#define SZF_RSYNCD_SECRETS "/etc/rsyncd.secrets"
#define SZF_RSYNCD_SCRIPT  "/usr/vexa/etc/rc.d/S84rsyncd.sh"

/* Operations of VEXANetBackupSetServerPasswd. */
#define NETBKP_ACCOUNT_ADD    1
#define NETBKP_ACCOUNT_MODIFY 2
#define NETBKP_ACCOUNT_DELETE 3

/* The credential of an account ("admin": "root"). 0 or -1 (ERR_NOT_FOUND
 * when the account has none). */
int VEXANetBackupGetServerPasswd(const char *name, char *out, int cbOut);
/* Adds (newName, credential), renames and re-keys (oldName, newName,
 * credential) or deletes (oldName) a server account: the daemon is stopped
 * first and started again only after every change succeeded. 0 or -1. */
int VEXANetBackupSetServerPasswd(const char *oldName, const char *newName, const char *credential,
                                 int operation);
/* Removes an account's credential line; 0 also when there is none. */
int VEXANetBackupDelSecret(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_BACKUP_H */
