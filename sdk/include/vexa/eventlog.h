/*
 * vexa/eventlog.h - libvexa: event log files.
 *
 * A log is a ring buffer in one file, all integers big-endian:
 *   header  0 "VEXA" | 4 unused | 8 start (oldest record) | 12 end (next write)
 *   record  0 total length (2) | 2 level (2) | 4 time (4) | 8 length of text 1 (2)
 *           | 10 length of text 2 (2) | 12 event (4) | 16..22 lengths of texts
 *           3 to 6 (2 each) | 24 texts 1 to 6 without terminators
 * Text 1 is the writing program's short name, text 2 the acting user. A zero
 * length where a record would begin means the writer went back to offset 16.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_EVENTLOG_H
#define VEXA_EVENTLOG_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_VEXALOG_CONF "/etc/vexalog.conf"

#define VEXALOG_MAGIC          "VEXA"
#define VEXALOG_HEADER_SIZE    16
#define VEXALOG_RECORD_HEADER  24
#define VEXALOG_TEXT_COUNT     6
/* The record's total length is a 16-bit field. */
#define VEXALOG_MAX_RECORD     65535

/* Log classes. */
#define VEXALOG_CLASS_SYS     1
#define VEXALOG_CLASS_MAN     2
#define VEXALOG_CLASS_CONN    3
#define VEXALOG_CLASS_NONE    4
#define VEXALOG_CLASS_BKP     5
#define VEXALOG_CLASS_COPY    6
#define VEXALOG_CLASS_NETBKP  7
#define VEXALOG_CLASS_VIG     8

int VLIBLogSetLogConf(void);
int VEXALogSet(int logClass, uint16_t level, uint32_t event, const char *text3,
               const char *text4, const char *text5, const char *text6);
int VEXALogChangeSize(int newMax, int logClass);
ssize_t VEXALogWriteByte(int fd, const void *buffer, size_t count);
ssize_t VEXALogReadByte(int fd, void *buffer, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_EVENTLOG_H */
