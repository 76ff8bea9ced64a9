// Shared by the FTP chroot list modules; not installed.
//
// The list is read line by line (lines of any length); empty lines and
// lines beginning with "#" are not names and are not written back. It is
// only ever replaced whole: a temporary file beside it is written, synced,
// given the list's permission bits and renamed over it. The helpers return
// an error code; the calling module records it under its own name.
#ifndef VEXA_SERVICE_INTERNAL_H
#define VEXA_SERVICE_INTERNAL_H

#include "vexa_internal.h"

#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>

namespace vexa {

// Reads the next name line of in into *name (line feed removed); false at
// the end of the file or on a read failure (ferror tells which).
bool NextChrootName(std::FILE *in, std::string *name);

// Whether the list holds text, ignoring case (UTF-8).
bool ListHoldsNoCase(const SzList *list, const char *text);

// Whether every item of the list can stand on a line of its own.
bool NamesFitLines(const SzList *names);

// Writes the chroot list anew: the names of in (may be null: no file yet)
// for which keep() is true, in order, then the items of extra (may be
// null). mode gives the new file's permission bits. Returns 0 or
// ERR_OPEN_FAILED, ERR_READ_FAILED, ERR_WRITE_FAILED, ERR_RENAME_FAILED,
// ERR_OUT_OF_MEMORY; on failure the list is as it was.
int RewriteChrootList(std::FILE *in, mode_t mode, const std::function<bool(const std::string &)> &keep,
                      const SzList *extra);

} // namespace vexa

#endif
