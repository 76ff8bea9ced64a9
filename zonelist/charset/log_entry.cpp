// The character-set layer's diagnostic log: one line per message in the
// system log, control characters written as backslash escapes.
#include "charset_internal.h"

#include "vexa.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace zonelist {

namespace {

// Set while a message is being written: a message logged meanwhile (by
// a conversion the log itself caused) is dropped.
bool gLogging = false;

int PriorityOf(int level) {
    if (level < 20) return LOG_ERR;
    if (level < 30) return LOG_WARNING;
    if (level < 40) return LOG_NOTICE;
    if (level < 50) return LOG_INFO;
    return LOG_DEBUG;
}

char EscapeLetter(char c) {
    switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
    }
}

} // namespace

void log_entry(int level, int /*type*/, const char *format, ...) {
    if (gLogging) return;
    gLogging = true;
    const int savedErrno = errno;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    char escaped[2 * sizeof text];
    size_t out = 0;
    for (const char *p = text; *p; ++p) {
        if (char letter = EscapeLetter(*p)) {
            escaped[out++] = '\\';
            escaped[out++] = letter;
        } else {
            escaped[out++] = *p;
        }
    }
    escaped[out] = '\0';
    VLIBSyslog(PriorityOf(level), "%s", escaped);
    errno = savedErrno;
    gLogging = false;
}

const char *ConversionErrorText(int error) {
    switch (error) {
    case E2BIG: return "No more room";
    case EINVAL: return "Incomplete multibyte sequence";
    case EILSEQ: return "Illegal multibyte sequence";
    default: return "unknown error";
    }
}

} // namespace zonelist
