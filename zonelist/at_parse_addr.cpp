// AppleTalk node addresses: net.node (net 0..65535, node 0..255) or
// nethigh.netlow.node (each 0..255). The base is decided once from the start
// of the text: 16 after "0x" or when the text starts with a hexadecimal
// letter, else 10. An empty part counts as 0.
#include "zonelist.h"

#include <arpa/inet.h>

namespace {

bool IsDecimal(unsigned char c) { return c >= '0' && c <= '9'; }

int HexLetterValue(unsigned char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

int at_parse_addr(const char *text, atalk_addr *addr) {
    if (!text || !addr) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        ++p;
    }
    if (!IsDecimal(*p) && HexLetterValue(*p) >= 0) base = 16;

    // Values beyond any limit are held at a ceiling: they are refused anyway.
    constexpr unsigned long kCeiling = 1UL << 24;
    unsigned long value = 0, net = 0, node = 0;
    for (int part = 0;; ++p) {
        const unsigned char c = *p;
        if (IsDecimal(c)) {
            value = value * base + (c - '0');
        } else if (base == 16 && HexLetterValue(c) >= 0) {
            value = value * 16 + static_cast<unsigned>(HexLetterValue(c));
        } else {
            if (c != '.' && c != '\0') return 0;
            switch (part) {
            case 0:
                if (value > 65535 || c == '\0') return 0;
                net = value;
                break;
            case 1:
                if (value > 255) return 0;
                node = value;
                break;
            case 2:
                if (net > 255 || value > 255) return 0;
                net = net * 256 + node;
                node = value;
                break;
            default:
                return 0;
            }
            if (c == '\0') {
                addr->s_net = htons(static_cast<uint16_t>(net));
                addr->s_node = static_cast<uint8_t>(node);
                return 1;
            }
            ++part;
            value = 0;
            continue;
        }
        if (value > kCeiling) value = kCeiling;
    }
}
