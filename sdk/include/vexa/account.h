/*
 * vexa/account.h - libvexa: the keyed record store and the cached user,
 * group and share databases.
 * Included by vexa.h; callers include vexa.h.
 *
 * Every database is a cache of flat files ("/etc/passwd", "/etc/group",
 * "/usr/vexa/etc/smb.conf", ...) kept in Berkeley DB B-tree files under
 * "/tmp". Each public function opens the set it needs, checks that it is
 * current (rebuilding it from the flat files when not), works and closes it.
 */
#ifndef VEXA_ACCOUNT_H
#define VEXA_ACCOUNT_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include "vexa/conf.h"
#include "vexa/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Keyed record store ------------------------------------------------ */

/* Cursor types of VEXABDbCursorGet. */
#define BDB_CURSOR_SET   1
#define BDB_CURSOR_FIRST 2
#define BDB_CURSOR_LAST  3
#define BDB_CURSOR_NEXT  4
#define BDB_CURSOR_PREV  5

/* The store's own bookkeeping records (keys and their lengths). */
#define BDB_KEY_SYNC_TIME       "#VEXA@SYNC@TIME"
#define BDB_KEY_SYNC_TIME_LEN   15
#define BDB_KEY_DEPRECATED      "#VEXA@DEPRECATED"
#define BDB_KEY_DEPRECATED_LEN  17
#define BDB_KEY_EXPIRE_TIME     "#VEXA@EXPIRE@TIME"
#define BDB_KEY_EXPIRE_TIME_LEN 17
#define BDB_KEY_CURRENT_UID     "#CURRENT_UID"
#define BDB_KEY_CURRENT_GID     "#CURRENT_GID"
#define BDB_KEY_CURRENT_ID_LEN  12

/* Files smaller than this were created but never filled: rebuilt. */
#define BDB_MIN_FILE_SIZE 8192
/* Domain accounts fetched longer ago than this many seconds are refetched. */
#define BDB_DOMAIN_EXPIRE_SECONDS 300

struct __db;

/* An open database and how its cursor moves next. */
typedef struct VEXABDb {
    struct __db *db;
    int cursorType;
} VEXABDb;

VEXABDb *VEXABDbOpen(const char *path, int flags, int fDup);
int VEXABDbClose(VEXABDb *pDb);
/* Buffer pairs: *ppBuf (null or a malloc'ed buffer of at least *pcb bytes)
 * is grown as needed; *pcb receives the record's size. Free with free(). */
int VEXABDbGet(VEXABDb *pDb, const void *key, int cbKey, void **ppValue, int *pcbValue);
int VEXABDbSet(VEXABDb *pDb, const void *key, int cbKey, const void *value, int cbValue);
int VEXABDbDelete(VEXABDb *pDb, const void *key, int cbKey);
int VEXABDbCursorSetType(VEXABDb *pDb, int type);
int VEXABDbCursorGet(VEXABDb *pDb, int fSkip, void **ppKey, int *pcbKey, void **ppValue,
                     int *pcbValue);
/* The time records hold 4 bytes, big-endian. The Get functions replace
 * *ppBuf (null or a malloc'ed buffer) by a new 4-byte buffer. */
int VEXABDbConfSyncTimeSet(VEXABDb *pDb, time_t mtime);
int VEXABDbConfSyncTimeGet(VEXABDb *pDb, void **ppBuf);
int VEXABDbDeprecatedSet(VEXABDb *pDb, int fDeprecated);
int VEXABDbDeprecatedGet(VEXABDb *pDb);
int VEXABDbIsNeedToRebuild(VEXABDb *pDb, time_t mtime);
int VEXABDbDomainExpireTimeSet(VEXABDb *pDb);
int VEXABDbDomainExpireTimeGet(VEXABDb *pDb, void **ppBuf);
int VEXABDbDomainIsNeedToRebuild(VEXABDb *pDb);
int VEXAListDBSet(VEXABDb *pDb, const char *section, const SzList *psl);

#ifdef _DB_185_H_
/* Descriptor helpers; declared for callers that include <db_185.h>. */
int VEXABDbDbtSet(DBT *pDbt, const void *data, int cb);
int VEXABDbDbtCopyout(const DBT *pDbt, void **ppBuf, int *pcb);
#endif

/* ---- User database -------------------------------------------------------- */

#define SZF_PASSWD        "/etc/passwd"
#define SZF_SHADOW        "/etc/shadow"
#define SZF_VEXAUSER      "/etc/vexauser.conf"
#define SZF_SMBPASSWD     "/usr/vexa/etc/private/smbpasswd"
#define SZF_DOMAIN_USER   "/usr/vexa/etc/private/domain_user"
#define SZF_SMB_CONF      "/usr/vexa/etc/smb.conf"
#define SZ_USERDB_PREFIX      "/tmp/.db.user"
#define SZ_USERDB_TMP_PREFIX  "/tmp/.db.user.tmp"

#define AUTH_LOCAL  1
#define AUTH_DOMAIN 2
/* VEXAUserEnum: also the domain accounts named in share lists. */
#define AUTH_DOMAIN_IN_SHARE 4

#define USER_PRIV_ADMIN  31
#define USER_PRIV_DOMAIN 3
#define USER_UID_MIN   1024
#define USER_UID_MAX   3072
#define USER_UID_GUEST 1025

typedef struct VEXAUSER {
    char *szName;
    char *szPasswd;
    int32_t uid;
    int32_t gid;
    char *szDesc;
    char *szHome;
    char *szShell;
    int32_t expire;
    char *szMail;
    int32_t type;
    int32_t privilege;
    int32_t cbAlloc;
} VEXAUSER;

typedef struct VEXAUSERDB {
    VEXABDb *pPWDName;
    VEXABDb *pPWDUID;
    VEXABDb *pPWDSMB;
    VEXABDb *pPWDVexaser;
    VEXABDb *pPWDShadow;
} VEXAUSERDB;

/* One local account of VEXALocalUserInfoEnum. */
typedef struct VEXALOCALUSERINFO {
    int32_t uid;
    int32_t gid;
    char *szName;
    struct VEXALOCALUSERINFO *pNext;
} VEXALOCALUSERINFO;

struct VEXAGROUPDB;

int VEXAUserAlloc(VEXAUSER **ppUser, const char *name, const char *passwd, int uid, int gid,
                  const char *desc, const char *home, const char *shell, int expire,
                  const char *mail, int privilege);
int VEXAUserGet(const char *name, VEXAUSER **ppUser);
int VEXAUserGetSmbPasswd(const char *name, char *lm, int cbLm, char *nt, int cbNt);
int VEXAUserSetPasswd(VEXAUSER *const *ppUser, const char *const *crypts,
                      const char *const *lms, const char *const *nts, int n);
/* The account with a given user identifier. */
int VEXAUserGetByUid(int uid, VEXAUSER **ppUser);
int VEXALocalUserInfoEnum(VEXALOCALUSERINFO **ppHead);
void VEXALocalUserInfoFree(VEXALOCALUSERINFO **ppHead);
int VEXAUserEnum(SzList **ppsl, int flags);
int VEXAUserTotalNum(int flags);
int VEXAUserGetValidUserList(const char *const *names, char **ppOut, int *pcbOut);
int VEXAUserGetValidUserList2(const char *names, char **ppOut, int *pcbOut,
                              struct VEXAGROUPDB *pGroupDb, VEXAUSERDB *pUserDb);
int VEXAUserGetFreeUid(VEXAUSERDB *pUserDb);
int VEXAUserIsPasswdMD5Encrypt(const char *text);
int VEXAWinsQuery1(char *buf, int cbBuf, int *pfMember, int *pfSamba);

int VEXAUserDBOpenFile(VEXAUSERDB **ppSlot, const char *prefix);
VEXAUSERDB *VEXAUserDBOpen(void);
int VEXAUserDBCheckAndRebuild(VEXAUSERDB **ppSlot);
int VEXAUserDBRebuild(VEXAUSERDB **ppSlot);
int VEXAUserDBClose(VEXAUSERDB *pUserDb);
int VEXAUserDBBuild(VEXAUSERDB *pUserDb);
int VEXAUserDBGet(VEXAUSERDB *pUserDb, const char *key, int cbKey, VEXAUSER **ppUser);
int VEXAUserDBDelete(VEXAUSERDB *pUserDb, const char *key, int cbKey);
int VEXAUserDBCheckExists(VEXAUSERDB *pUserDb, const char *key, int cbKey, char *name,
                          int cbName);
/* The passwd line of a record (description escaped) into a buffer pair. */
int VEXAUserDBPack(const VEXAUSER *pUser, char **ppLine, int *pcbLine);
/* A passwd line (7 fields) into a new record, or a shadow line (9 fields)
 * into its fields: nField is 7 or 9; *ppsl receives the fields. */
int VEXAUserDBUnpack(const char *line, int nField, VEXAUSER **ppUser, SzList **ppsl);
int VEXAUserDBDump(VEXAUSERDB *pUserDb);
int VEXAUserDBConfSyncTimeSet(VEXAUSERDB *pUserDb);
int VEXAUserRenameTmpFiles(void);

/* ---- Account changes ---------------------------------------------------- */

/* The default home folder of an account: "%s/%s" of this and the name. */
#define SZD_USER_HOMES   "/var/services/homes"
#define SZ_USER_SHELL_DEFAULT "/bin/csh"
#define USER_GID_DEFAULT 100
#define SZF_AFPD_CONF    "/usr/vexa/etc/afpd.conf"

/*
 * Creates (old name null) or updates and renames (old name given) local
 * accounts, then carries every rename and new account into the share
 * lists, the group members, the AFP guest module, the network-backup
 * server accounts and the mail group, the home folders and the FTP chroot
 * list, under LOCK_PASSWD, LOCK_GROUP and LOCK_SMB. In each record: a null
 * szPasswd is the empty password, szPasswd equal to the stored crypt string
 * keeps the password; uid -1 allocates (new) or keeps (update) the
 * identifier, gid -1 is 100; szHome null is the default folder (always so
 * on update), szShell null "/bin/csh". The call writes the identifiers it
 * used into uid and gid of each record and leaves the text fields alone.
 * Null records are skipped. 0 when at least one account was written and
 * the FTP chroot list could be updated; -1 otherwise.
 */
int VEXAUserSet(const char *oldName, VEXAUSER *pUser);
int VEXAUserSetList(const char *const *oldNames, VEXAUSER *const *ppUser, int n);
/* Writes one account into an open set (oldKey: upper-cased old name and
 * its length with terminator, or null and 0 for a new account). */
int VEXAUserDBSet(VEXAUSERDB *pUserDb, const char *oldKey, int cbOldKey, const VEXAUSER *pUser);
/* The rename map: upper-cased old name -> new name. */
int VEXAUserModifySmbConf(const SzHash *pshRename);
int VEXAUserModifyGroup(const SzHash *pshRename);
/* 1 and a new list (free with free()) when a name was renamed; 0 and
 * *ppOut = list when nothing changed; -1 on failure. */
int VEXAUserModifyListConfig(const char *list, char **ppOut, int *pcbOut, const SzHash *pshRename);
int VEXAUserRemoveTmpFiles(void);

/* ---- Group database --------------------------------------------------- */

#define SZF_GROUP          "/etc/group"
#define SZF_GROUP_DESC     "/etc/group_desc"
#define SZF_DOMAIN_GROUP   "/usr/vexa/etc/private/domain_group"
#define SZ_GROUPDB_PREFIX      "/tmp/.db.group"
#define SZ_GROUPDB_TMP_PREFIX  "/tmp/.db.group.tmp"

#define GROUP_GID_MIN 65536
#define GROUP_GID_MAX 196607
#define GROUP_SYSTEM_GID_MAX 65535

#define SMMSP_OP_ADD    1
#define SMMSP_OP_RENAME 2
#define SMMSP_OP_REMOVE 3

typedef struct VEXAGROUP {
    char *szName;
    int32_t gid;
    char **ppszMember;
    int32_t type;
    int32_t cbAlloc;
} VEXAGROUP;

typedef struct VEXAGROUPDB {
    VEXABDb *pGRPName;
    VEXABDb *pGRPGID;
    VEXABDb *pGRPDesc;
} VEXAGROUPDB;

int VEXAGroupAlloc2(VEXAGROUP **ppGroup, const char *name, int gid, const char *const *members);
int VEXAGroupGet(const char *name, VEXAGROUP **ppGroup);
int VEXAGroupSet(const char *oldName, const VEXAGROUP *pGroup);
int VEXAGroupListMember(const char *name, SzList **ppsl);
int VEXASmmspGroupSet(const char *oldName, const char *newName, int op);

int VEXAGroupDBOpenFile(VEXAGROUPDB **ppSlot, const char *prefix);
VEXAGROUPDB *VEXAGroupDBOpen(void);
int VEXAGroupDBCheckAndRebuild(VEXAGROUPDB **ppSlot);
int VEXAGroupDBRebuild(VEXAGROUPDB **ppSlot);
int VEXAGroupDBClose(VEXAGROUPDB *pGroupDb);
int VEXAGroupDBBuild(VEXAGROUPDB *pGroupDb);
int VEXAGroupDBGetByCursor(VEXAGROUPDB *pGroupDb, VEXAGROUP **ppGroup, int kinds,
                           int fIncludeSystem);
int VEXAGroupDBSet(VEXAGROUPDB *pGroupDb, const char *oldKey, int cbOldKey,
                   const VEXAGROUP *pGroup);
int VEXAGroupDBDelete(VEXAGROUPDB *pGroupDb, const char *key, int cbKey);
int VEXAGroupDBCheckExists(VEXAGROUPDB *pGroupDb, const char *key, int cbKey, char *name,
                           int cbName);
int VEXAGroupDBUnpack(const char *line, VEXAGROUP **ppGroup);
int VEXAGroupDBDump(VEXAGROUPDB *pGroupDb);
int VEXAGroupGetFreeGid(VEXAGROUPDB *pGroupDb);

/* ---- Share database --------------------------------------------------- */

#define SZ_SHAREDB_PATH     "/tmp/.db.vexashare.0844"
#define SZ_SHAREDB_TMP_PATH "/tmp/.db.vexashare.tmp"

#define SHARE_KIND_NORMAL 1
#define SHARE_KIND_USB    2
#define SHARE_KIND_SATA   4

#define SHARE_TYPE_READ_ONLY  1
#define SHARE_TYPE_READ_WRITE 2
#define SHARE_TYPE_NO_ACCESS  4

typedef struct VEXASHARE {
    char *szName;
    char *szComment;
    char *szPath;
    char *szDenyList;
    char *szRWList;
    char *szROList;
    int32_t fType;
    int32_t fBrowseable;
    int32_t fFtpWriteOnly;
    int32_t cbAlloc;
    int32_t cbData;
} VEXASHARE;

/* VEXAShareDBEnumInternal's operations: optional start and finish (both
 * or neither), required match (1 takes the share's name). */
typedef struct VEXASHAREENUMOPS {
    int (*pfnStart)(void *arg);
    int (*pfnMatch)(const VEXASHARE *pShare, void *arg);
    void (*pfnFinish)(void *arg);
} VEXASHAREENUMOPS;

int VEXAShareGet(const char *name, VEXASHARE **ppShare);
int VEXAShareEnum(SzList **ppsl, int kinds);
int VEXAShareDBOpenFile(VEXABDb **ppSlot, const char *path);
VEXABDb *VEXAShareDBOpen(void);
int VEXAShareDBCheckAndRebuild(VEXABDb **ppSlot);
int VEXAShareDBClose(VEXABDb *pDb);
int VEXAShareDBBuild(FILE *conf, VEXABDb *pDb);
int VEXAShareDBGet(VEXABDb *pDb, const char *name, VEXASHARE **ppShare);
int VEXAShareDBSet(VEXABDb *pDb, const char *oldName, const VEXASHARE *pShare);
int VEXAShareDBDelete(VEXABDb *pDb, const char *name);
int VEXAShareDBCheckExists(VEXABDb *pDb, const char *key, int cbKey);
int VEXAShareDBCursorGet(VEXABDb *pDb, VEXASHARE **ppShare);
int VEXAShareDBEnumInternal(VEXABDb *pDb, SzList **ppsl, const VEXASHAREENUMOPS *ops,
                            void *arg, int kinds);
int VEXAShareDBDump(VEXABDb *pDb);
VEXASHARE *VEXAShareAlloc(const VEXASHARE *pSource);
/* The stored form (big-endian words, texts after a 48-byte head) of a
 * record; free with free(). */
void *VEXAShareDBPack(const VEXASHARE *pShare, int *pcbStored);
int VEXAShareDBUnPack(const void *stored, int cbStored, VEXASHARE **ppShare, int *pcbAlloc);
int ShareFTypeSetToConf(int fType, char *guestOk, int cbGuestOk, char *writeable,
                        int cbWriteable);
int ShareFTypeGetFromConf(const char *guestOk, const char *writeable);
int VEXAShareSectionTypeGet(const char *name);
int VEXAShareParseSectionName(const char *line, char *buf, int cbBuf);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_ACCOUNT_H */
