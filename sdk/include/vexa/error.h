/*
 * vexa/error.h - libvexa: error state and logging.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_ERROR_H
#define VEXA_ERROR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each error code has a zero low byte. In the list and Base64 code, a failing call passes one of
   these to VEXA_ERR and then returns -1, 0 or null, so the code tells why a failure happened,
   while the return value is what signals it. */
#define ERR_BUFFER_TOO_SMALL      0x0100
#define ERR_OUT_OF_MEMORY         0x0200
#define ERR_PERMISSION_DENIED     0x0300
#define ERR_LOCK_FAILED           0x0400
#define ERR_UNLOCK_FAILED         0x0500
#define ERR_NO_SUCH_FILE          0x0600
#define ERR_REQUIRED_FILE_MISSING 0x0700
/* VEXAGetSerialNumber returns -1 with this code, or with ERR_READ_FAILED, when the serial number
   file cannot be opened or read. */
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
/* VLIBProcExec sets this with -1 when no child could be made, the child was ended by a signal, or
   waiting failed; a path that cannot be executed gives exit status 255 instead. */
#define ERR_EXEC_FAILED           0x2A00
#define ERR_REMOVE_FAILED         0x3900
/* VEXAListDBUnpack sets this when a stored list is shorter than SZLIST_MIN_ALLOC or its header,
   offsets or final byte fail the checks; a null block or a size of zero or less gives
   ERR_BAD_PARAMETERS instead. */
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

/* code takes one of the ERR_ values above; module and line give the place where the failure was
   raised. */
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

#ifdef __cplusplus
}
#endif

#endif /* VEXA_ERROR_H */
