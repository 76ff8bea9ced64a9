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

#include "vexa/error.h"
#include "vexa/list.h"
#include "vexa/conf.h"
#include "vexa/unicode.h"
#include "vexa/net.h"
#include "vexa/storage.h"
#include "vexa/account.h"
#include "vexa/exec.h"
#include "vexa/service.h"
#include "vexa/eventlog.h"
#include "vexa/password.h"
#include "vexa/backup.h"

#endif /* VEXA_H */
