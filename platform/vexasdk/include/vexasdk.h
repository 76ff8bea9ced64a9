/*
 * vexasdk.h - the maker's system library (libvexasdk): md array
 * enumeration, storage performance tuning through sysfs, and the banner of
 * the maker's command-line tools.
 *
 * Same conventions as the core library (vexa.h): 0 or a count on success,
 * -1 on failure with the error code recorded first (VLIBErrGet).
 */
#ifndef VEXASDK_H
#define VEXASDK_H

#include "vexa.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Appends to *ppsl the device paths ("/dev/md2") of the md arrays that are
 * running (/sys/block/mdN/md/array_state neither "inactive" nor "clear"),
 * in numeric order. The list may be replaced by a larger block. Returns the
 * number of paths appended.
 */
int RAIDPathEnum(SzList **ppsl);

/*
 * Tunes the running array at szPath ("/dev/mdN") and the disks under its
 * members: stripe_cache_size (raid4, raid5, raid6), the array's
 * read_ahead_kb, and each member disk's read_ahead_kb and nr_requests, from
 * the array's level, member count and chunk size. A value already at or
 * above its target is left as it is. Every file is read back after it is
 * written. Returns 0 when every setting holds, -1 when the path is not a
 * plain "/dev/mdN", the array is missing or not running, or any file could
 * not be read, written or did not read back the value written (the other
 * settings are still applied).
 */
int VEXARAIDMdTuningPerformance(const char *szPath);

/*
 * Tunes the disk of the partition at szPath ("/dev/hda3"): its queue's
 * read_ahead_kb and nr_requests, as for a data volume on that one disk.
 * Same results as VEXARAIDMdTuningPerformance; the path must be a plain
 * "/dev/<disk><partition>" of an existing partition.
 */
int VEXADiskTuningPerformance(const char *szPath);

/*
 * The banner of the maker's tools, on standard output: the program's name
 * (from argv[0]), the firmware version and build, a line for every
 * argument that is not a help request, and the usage. Returns 0.
 */
int VEXAShowBanner(int argc, char *argv[]);

#ifdef __cplusplus
}
#endif

#endif
