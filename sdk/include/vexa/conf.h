/*
 * vexa/conf.h - libvexa: key-value configuration files, sections, maps and named locks.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_CONF_H
#define VEXA_CONF_H

#include <stdint.h>
#include "vexa/list.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* VEXA_CONF_H */
