// The names of one ZIP reply: byte 0 the last flag, bytes 2-3 the count,
// then length-prefixed names in the Macintosh character set. Each name is
// converted into the Unix character set, or printed raw when it cannot be.
#include "zonelist.h"

#include "charset/charset.h"

#include <cstdlib>
#include <cstring>

int ZonelistPrintReply(const char *reply, size_t length, FILE *out, bool *last) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(reply);
    *last = length >= 1 && bytes[0] != 0;
    if (length < 4) return 0;
    const unsigned count = (static_cast<unsigned>(bytes[2]) << 8) | bytes[3];
    size_t at = 4;
    int printed = 0;
    // A count larger than the names the reply holds stops at the last name
    // that lies wholly inside it.
    for (unsigned i = 0; i < count; ++i) {
        if (at >= length) break;
        const size_t nameLength = bytes[at];
        if (nameLength > length - at - 1) break;
        const char *name = reply + at + 1;
        char *text = nullptr;
        ssize_t textLength = convert_string_allocate(CH_MAC, CH_UNIX, name, nameLength, &text);
        if (textLength == -1) {
            text = static_cast<char *>(std::malloc(nameLength + 1));
            if (!text) return -1;
            std::memcpy(text, name, nameLength);
            text[nameLength] = '\0';
            textLength = static_cast<ssize_t>(nameLength);
        }
        // As "%.*s\n" prints it: up to the length, or to a zero byte before.
        std::fwrite(text, 1, strnlen(text, static_cast<size_t>(textLength)), out);
        std::fputc('\n', out);
        std::free(text);
        at += nameLength + 1;
        ++printed;
    }
    return printed;
}
