/*
 * vexa/external.h - libvexa: what the unit's kernel publishes about the unit
 * itself (its serial number and the sales region it tells).
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_EXTERNAL_H
#define VEXA_EXTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SERIAL_NUMBER "/proc/sys/kernel/vexa_serial"
/* The serial number's longest text, its terminator not counted. */
#define SERIAL_NUMBER_MAX 15
/* The region of units whose serial number has "M" as fifth character. */
#define SZ_REGION_M "M"

/*
 * The first line of SZF_SERIAL_NUMBER, at most SERIAL_NUMBER_MAX characters,
 * into szSerial (cbSerial bytes, at least 2). 0, or -1 with ERR_OPEN_FAILED
 * or ERR_READ_FAILED.
 */
int VEXAGetSerialNumber(char *szSerial, int cbSerial);
/*
 * The sales region of the unit into szRegion (cbRegion bytes, at least 2):
 * SZ_REGION_M or the empty text. When the serial number cannot be read it
 * is logged, the region is empty and the result -1; else 0.
 */
int VEXAGetSerialRegion(char *szRegion, int cbRegion);

#ifdef __cplusplus
}
#endif

#endif
