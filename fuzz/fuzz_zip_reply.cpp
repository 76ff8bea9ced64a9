// zonelist's reply parser: any bytes as a ZIP reply delivered by
// atp_rresp (at most 582 of them), names converted from the Mac character
// set or printed raw.
#include "zonelist.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *sink = std::fopen("/dev/null", "w");
    if (size > ZIP_REPLY_SIZE) size = ZIP_REPLY_SIZE;
    bool last = false;
    ZonelistPrintReply(reinterpret_cast<const char *>(data), size, sink, &last);
    return 0;
}
