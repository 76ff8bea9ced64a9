/*
 * vexa.h - the core system library of the appliance (libvexa).
 *
 * Conventions shared by every function declared here:
 *  - success is 0 or a non-negative count, failure -1 (or a null pointer)
 *    with the error code recorded first (VLIBErrSet / VLIBErrGet);
 *  - a lookup that finds nothing usually returns 0 and sets ERR_NOT_FOUND;
 *  - buffers are passed with their size in bytes, the terminator included;
 *  - records and lists returned by the library are single heap blocks freed
 *    with the matching free function.
 * No function aborts the process, and no exception crosses this interface.
 */
#ifndef VEXA_H
#define VEXA_H

#include <stddef.h>
#include <stdint.h>
#include <unicode/umachine.h> /* UChar */

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Error state and logging
 * ---------------------------------------------------------------------- */

#define ERR_BUFFER_TOO_SMALL      0x0100
#define ERR_OUT_OF_MEMORY         0x0200
#define ERR_PERMISSION_DENIED     0x0300
#define ERR_LOCK_FAILED           0x0400
#define ERR_UNLOCK_FAILED         0x0500
#define ERR_NO_SUCH_FILE          0x0600
#define ERR_REQUIRED_FILE_MISSING 0x0700
#define ERR_OPEN_FAILED           0x0900
#define ERR_READ_FAILED           0x0A00
#define ERR_WRITE_FAILED          0x0B00
#define ERR_LOCK_DIR_FAILED       0x0C00
#define ERR_BAD_PARAMETERS        0x0D00
#define ERR_SHARE_NAME_INVALID    0x1200
#define ERR_SHARE_EXISTS          0x1300
#define ERR_SHARE_NOT_FOUND       0x1400
#define ERR_GROUP_NAME_INVALID    0x1600
#define ERR_GROUP_EXISTS          0x1700
#define ERR_GROUP_NOT_FOUND       0x1800
#define ERR_NO_FREE_GID           0x1900
#define ERR_USER_NAME_INVALID     0x1A00
#define ERR_USER_EXISTS           0x1C00
#define ERR_USER_NOT_FOUND        0x1D00
#define ERR_NO_FREE_ID            0x1F00
#define ERR_NOT_FOUND             0x2000
#define ERR_SECTION_TYPE          0x2200
#define ERR_STAT_FAILED           0x2700
#define ERR_RENAME_FAILED         0x2800
#define ERR_NO_SPACE              0x2900
#define ERR_EXEC_FAILED           0x2A00
#define ERR_REMOVE_FAILED         0x3900
#define ERR_BAD_FORMAT            0x4000
#define ERR_IO                    0x6C00
#define ERR_FAILED                0x8000
#define ERR_READ_ONLY             0x8400
#define ERR_USER_ENUM_FAILED      0x9800
#define ERR_SHARE_PATH_INVALID    0x9900
#define ERR_INTERRUPTED           0xAA00
#define ERR_DB_INVALID            0xB100
#define ERR_RECORD_READ_FAILED    0xB200
#define ERR_RECORD_WRITE_FAILED   0xB300
#define ERR_RECORD_DELETE_FAILED  0xB400
#define ERR_END_OF_RECORDS        0xB500
#define ERR_SHARE_FTYPE_INVALID   0xB600
#define ERR_GROUP_DELETE_REFUSED  0xB700
#define ERR_USER_DELETE_REFUSED   0xB800
#define ERR_INVALID_PATH          0xBE00

/* Most call-stack frames one error set captures. */
#define VLIB_ERR_MAX_FRAMES 64

void VLIBErrSet(int code, const char *module, int line);
void VLIBErrSetCode(int code);
int VLIBErrGet(void);
const char *VLIBErrGetFile(void);
int VLIBErrGetLine(void);
void VLIBErrBacktraceFree(void);
void VLIBErrBacktracePuts(void);
void VLIBErrBacktracePrint(void);

int VLIBErrorLogSet(const char *path, const char *text);
int VLIBFileTruncateSync(const char *path);

/* The one way the system writes to the system log (syslog(3), facility
 * user). The text is formatted like printf; %m works as in syslog. */
void VLIBSyslog(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* ------------------------------------------------------------------------
 * String lists and string utilities
 * ---------------------------------------------------------------------- */

/* Sort kinds of a string list (nSortType). */
#define SZLIST_SORT_NONE   0
#define SZLIST_SORT_BYTES  1
#define SZLIST_SORT_NOCASE 16

#define SZLIST_MIN_ALLOC   512
#define SZLIST_HEADER_SIZE 24

/*
 * One contiguous block of cbAlloc bytes: this 24-byte header, then one
 * 4-byte slot per item, then free space, then the item texts packed down
 * from the block's last byte. pszLow, pszEmpty and the item slots hold
 * 32-bit byte offsets from the start of the block, so the layout and the
 * size arithmetic are the same on every host. Read nItem directly; reach
 * the texts through SzVLIBSzListGet.
 */
typedef struct SzList {
    int32_t cbAlloc;
    int32_t nItem;
    int32_t cbFree;
    int32_t nSortType;
    uint32_t pszLow;
    uint32_t pszEmpty;
    uint32_t pszItem[];
} SzList;

SzList *PslVLIBSzListAlloc(int cbAlloc);
void VLIBSzListFree(SzList *psl);
SzList *PslVLIBSzListExpand(SzList *psl);
int VLIBSzListInsert(SzList **ppsl, int index, const char *text);
int VLIBSzListPush(SzList **ppsl, const char *text);
int VLIBSzListPushFront(SzList **ppsl, const char *text);
const char *SzVLIBSzListGet(const SzList *psl, int index);
int VLIBSzListSet(SzList **ppsl, int index, const char *text);
const char *SzVLIBSzListRemove(SzList *psl, int index);
const char *SzVLIBSzListPopFront(SzList *psl);
const char *SzVLIBSzListPop(SzList *psl);
int VLIBSzListReset(SzList *psl);
int VLIBSzListFind(const SzList *psl, const char *text);
int VLIBSzListCaseFind(const SzList *psl, const char *text);
/* Stored form: the block with every field big-endian; freed with free(). */
void *VEXAListDBPack(const SzList *psl, int cbAlloc);
SzList *VEXAListDBUnpack(const void *stored, int cb);

int VLIBStrJoin(const char *const *array, int count, const char *separator,
                char **ppOut, int *pcbOut);
int VLIBStrTrimSpace(char *text, char *out);
int VLIBStrReplace(char *text, const char *oldText, const char *newText,
                   char *out, int cbOut);
int VLIBStrSep(const char *text, const char *delimiters, SzList **ppsl);
int VLIBStrTok(const char *text, const char *delimiters, SzList **ppsl);
int VLIBStrSepPair(const char *text, SzList **ppsl);
int VLIBStrEncodeColon(const char *text, char *out, int cbOut);
int VLIBStrDecodeColon(const char *text, char *out, int cbOut);
int VEXACheckAndRealloc(void **ppData, int *pcbAlloc, int cbNeed);
char *SzBase64EncodeOneLine(const unsigned char *data, int cb);
int VLIBBase64DecodeOneLine(const char *text, int cch, unsigned char *out,
                            int *pcbOut);
void *VLIBRealloc(void *buffer, size_t cb);

/* ------------------------------------------------------------------------
 * Key-value configuration files, sections, maps and named locks
 * ---------------------------------------------------------------------- */

#define OP_FIND_ANY    0
#define OP_FIND_LAST   1
#define OP_FIND_PREFIX 2
#define OP_FIND_SUFFIX 4
#define OP_ADD_AFTER   0x200
#define OP_FIND_NOCASE 0x400

#define LOCK_PASSWD   0x10
#define LOCK_GROUP    0x20
#define LOCK_SMB      0x40
#define LOCK_RC       0x80
#define LOCK_HOST     0x100
#define LOCK_EXPORTS  0x200
#define LOCK_NW       0x400
#define LOCK_VEXAINFO 0x800
#define LOCK_APPLE    0x1000
#define LOCK_SNMP     0x2000
#define LOCK_WIN      0x4000
#define LOCK_TAPEBKP  0x8000
#define LOCK_CONNECT  0x10000
#define LOCK_USBIDMAP 0x20000
#define LOCK_DUSERUID 0x40000
#define LOCK_DUSERGID 0x80000
#define LOCK_FSTAB    0x100000
#define LOCK_HOTSWAP  0x200000

/* Lock operations, the low four bits of a lock request (flock(2) values). */
#define LOCK_OP_MASK      0x0F
#define LOCK_SHARED_NB    5 /* LOCK_SH | LOCK_NB */
#define LOCK_EXCLUSIVE_NB 6 /* LOCK_EX | LOCK_NB */

#define LOCK_DIR "/tmp/lock/"

#define SZF_VEXA_INFO      "/etc/vexainfo.conf"
#define SZF_VEXA_INFO_DEFS "/etc.defaults/vexainfo.conf"

/* Line formats for new key lines. */
#define SZ_FMT_KEY_VALUE        "%s=%s\n"
#define SZ_FMT_KEY_QUOTED_VALUE "%s=\"%s\"\n"

/* Codepage types for VEXAConfCodePageGet and VEXACodepageValueParse. */
#define CODEPAGE_TYPE_WIN          1
#define CODEPAGE_TYPE_DOS          2
#define CODEPAGE_TYPE_MAC          3
#define CODEPAGE_TYPE_MEDIASERVICE 4

/*
 * A string-to-string map in one block: this header, nBucket (key, value)
 * slot pairs, then the string area of cbStr bytes. pNext and the slots hold
 * 32-bit byte offsets from the start of the block; 0 means none (no text can
 * sit at offset 0). An empty bucket has both slots 0; a removed entry keeps
 * its value slot and has key 0.
 */
typedef struct SzHashBucket {
    uint32_t key;
    uint32_t value;
} SzHashBucket;

typedef struct SzHash {
    int32_t cbStr;
    int32_t cbFree;
    int32_t nBucket;
    int32_t nEntry;
    uint32_t pNext;
    SzHashBucket rgBucket[];
} SzHash;

#define SZHASH_INITIAL_BUCKETS 31

int VLIBFileGetKeyValue(const char *path, const char *key, char *value,
                        int cbValue, int flags);
int VLIBFileSetKeyValue(const char *path, const char *key, const char *value,
                        const char *format);
int VLIBFileRemoveKey(const char *path, const char *key);
int VLIBFileKeyValueIs(const char *path, const char *key, const char *text);
int VLIBFileGetLine(const char *path, const char *pattern, char *line,
                    int cbLine, int flags);
int VLIBFileSetLine(const char *path, const char *pattern,
                    const char *newLine, int flags);
int VLIBFileAddLine(const char *path, const char *pattern,
                    const char *newLine, int flags);
int VLIBFileReplaceSubStr(const char *path, const char *oldText,
                          const char *newText);
int VLIBFileGetSection(const char *path, const char *section, SzHash **ppsh);
int ErrVLIBFileAddSection(const char *path, const char *section,
                          const SzHash *psh, const char *format);
int ErrVLIBFileSetSection(const char *path, const char *oldName,
                          const char *newName, const SzHash *psh,
                          const char *format);
int VLIBFileModifySection(const char *path, const char *name,
                          const char *newName, const SzHash *psh, int mode,
                          const char *format);
int VLIBFileRemove(const char *path);

int VLIBFileLock(int request, int timeout);
int VLIBFileUnlock(int bits);
void VLIBFileLockCloseAll(void);

int VEXAINFOSetKeyValue(const char *key, const char *value);
int VEXASupportRAID(void);
int VEXAConfCodePageGet(int type, int *pNumber);

SzHash *PslVLIBSzHashAlloc(int cbStr);
void VLIBSzHashFree(SzHash *psh);
int VLIBSzHashSetValue(SzHash **ppsh, const char *key, const char *value);
const char *SzVLIBSzHashGetValue(const SzHash *psh, const char *key);
const char *SzVLIBSzHashRemove(SzHash *psh, const char *key);
int VLIBSzHashEnumKey(const SzHash *psh, SzList **ppsl);
int VLIBSzHashReset(SzHash *psh);
/* Text of bucket i's key or value (null for an empty slot). */
const char *SzVLIBSzHashBucketKey(const SzHash *psh, int bucket);
const char *SzVLIBSzHashBucketValue(const SzHash *psh, int bucket);

/* ------------------------------------------------------------------------
 * Unicode text helpers
 * ---------------------------------------------------------------------- */

struct UCollator;
typedef struct UCollator UCollator;
struct UConverter;
typedef struct UConverter UConverter;

#define VLIB_LOCALE_SIZE    32
#define VLIB_CONVERTER_COUNT 34

/* Directory of the appliance's own converter tables (ICU data directory). */
#define VEXA_ICU_DATA_DIR "/usr/vexa/share/icu"

int VLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b);
int VLIBUnicodeUTF8StrUpper(const char *src, char *dst, int cbDst);
int VLIBUnicodeUTF16StrUpper(const UChar *src, UChar **ppBuffer,
                             int *pcchCapacity);
int VLIBUnicodeUTF8StrCountChar(const char *text);
UCollator *VLIBUnicodeOpenCollator(void);
int VLIBUnicodeGetLocale(int force, char *locale);
int VEXACodepageValueParse(int type, const char *value);
UConverter *VLIBUnicodeOpenConvertor(int number);
int VLIBUnicodeStrUTF8ToCP(int number, const char *src, char *dst, int cbDst);
int VLIBUnicodeStrCPToUTF8(int number, const char *src, char *dst, int cbDst);

/* ------------------------------------------------------------------------
 * Network interfaces and MTU
 * ---------------------------------------------------------------------- */

/* Interface kinds of VEXANetGetInterfaceInfo. */
#define NETIF_KIND_NO_BOND_MASTER 1 /* also leaves out bonding masters */
#define NETIF_KIND_NO_BOND_SLAVE  2 /* also leaves out bonding slaves */
#define NETIF_KIND_ALL            3

#define NETIF_LINK_RUNNING 2

typedef struct VEXANETIF {
    char szName[16];
    unsigned char rgbHwAddr[6];
    char szIPv4[70];
    int32_t linkState;
    int32_t flags;
} VEXANETIF;

typedef struct VEXAETHINFO {
    int32_t speed;  /* 10, 100, 1000 Mbit/s; -1 other */
    int32_t duplex; /* 0 half, 1 full, -1 unknown */
    int32_t mtu;    /* -1 unknown */
} VEXAETHINFO;

int VEXANetGetInterfaceInfo(VEXANETIF *records, int max, int kind);
int VEXANetGetEthInfo(VEXAETHINFO *info, const char *name);
int VEXANetGetMTUSetting(const char *name);
int VEXANetSetMTUEth(const char *mtu, const char *name);
int VEXANetConfSetMTUValue(const char *mtu, const char *name);
int VEXANetSetMTUValue(const char *mtu, const char *name);

/* ------------------------------------------------------------------------
 * Disk partitions and md RAID devices
 * ---------------------------------------------------------------------- */

#define RAID_LEVEL_0      1
#define RAID_LEVEL_1      2
#define RAID_LEVEL_5      3
#define RAID_LEVEL_6      4
#define RAID_LEVEL_LINEAR 5

#define RAID_STATUS_NORMAL   1
#define RAID_STATUS_DEGRADED 2
#define RAID_STATUS_CRASHED  3

#define RAID_REBUILD_NONE    0
#define RAID_REBUILD_RUNNING 1
#define RAID_REBUILD_PENDING 2

#define RAID_DISK_IN_SYNC     0 /* in sync or other */
#define RAID_DISK_FAULTY      1
#define RAID_DISK_ERROR       2
#define RAID_DISK_SPARE_SLOT  3
#define RAID_DISK_SPARE_NONE  4

typedef struct RaidDisk {
    char szPath[128];
    uint32_t state;
    struct RaidDisk *pNext;
} RaidDisk;

typedef struct RaidInfo {
    int mdNumber;
    int diskIndex;
    char szPath[128];
    uint32_t level;
    uint32_t status;
    uint32_t rebuildState;
    uint32_t rebuildDone;
    uint32_t rebuildTotal;
    uint64_t size;
    uint64_t arraySize;
    uint32_t raidDisks;
    RaidDisk *pDiskList;
} RaidInfo;

int64_t RCPartitionConfigs(int number, const char *disk, uint64_t *pStart,
                           unsigned int *pType);
int VEXARaidInfoGet(const char *path, RaidInfo **ppInfo);
void VEXARaidInfoFree(RaidInfo *pInfo);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_H */
