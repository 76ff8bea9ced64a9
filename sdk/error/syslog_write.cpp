// The system log: every line the system logs goes through VLIBSyslog.
#include "vexa_internal.h"

#include <cstdarg>
#include <syslog.h>

extern "C" void VLIBSyslog(int priority, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}
