// zonelist's parsers of outside input. The first byte chooses: even, the
// rest is a ZIP reply as atp_rresp delivers it (at most 582 bytes; names
// converted from the Mac character set or printed raw); odd, the rest is
// the address argument.
#include "zonelist.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *sink = std::fopen("/dev/null", "w");
    if (size < 1) return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t length = size - 1;
    if (data[0] % 2 == 0) {
        if (length > ZIP_REPLY_SIZE) length = ZIP_REPLY_SIZE;
        bool last = false;
        ZonelistPrintReply(rest, length, sink, &last);
    } else {
        const std::string text(rest, length);
        atalk_addr addr{};
        at_parse_addr(text.c_str(), &addr);
    }
    return 0;
}
