/*
 * vexa/list.h - libvexa: string lists and string utilities.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_LIST_H
#define VEXA_LIST_H

#include <stddef.h>
#include <stdint.h>
#include "vexa/error.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* VEXA_LIST_H */
