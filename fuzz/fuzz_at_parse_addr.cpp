// zonelist's address parser: any text as the address argument.
#include "zonelist.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    atalk_addr addr{};
    at_parse_addr(text.c_str(), &addr);
    return 0;
}
