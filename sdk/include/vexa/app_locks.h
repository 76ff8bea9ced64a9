/*
 * vexa/app_locks.h - libvexa: named locks that applications outside the
 * library take (the lock table of vexa/conf.h holds them too; VLIBFileLock
 * and VLIBFileUnlock take them like any other bit). Included by the
 * applications that use them, not by vexa.h.
 */
#ifndef VEXA_APP_LOCKS_H
#define VEXA_APP_LOCKS_H

/* The surveillance application's notification settings
 * ("/tmp/lock/lock_notification"): one request's read, change log and save
 * of them. */
#define LOCK_NOTIFICATION 0x400000

#endif
