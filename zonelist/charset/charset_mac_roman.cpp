// The "MAC_ROMAN" set: ASCII below 0x80, the Mac OS Roman table above
// (mac_roman_table.cpp); the push is the table's exact inverse.
#include "charset_internal.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zonelist {

namespace {

// The table's units with their bytes, sorted by unit; built on the first
// push.
struct Inverse {
    std::pair<ucs2_t, unsigned char> entries[128];
};

const Inverse &InverseTable() {
    static const Inverse table = [] {
        Inverse t{};
        for (unsigned i = 0; i < 128; ++i) t.entries[i] = {kMacRomanHigh[i], static_cast<unsigned char>(0x80 + i)};
        std::sort(std::begin(t.entries), std::end(t.entries));
        return t;
    }();
    return table;
}

// The unit of every byte, ASCII and the table in one, so that the pull is
// one lookup per byte with nothing to decide; built on the first pull.
struct Units {
    ucs2_t of[256];
};

const Units &UnitTable() {
    static const Units table = [] {
        Units t{};
        for (unsigned byte = 0; byte < 0x80; ++byte) t.of[byte] = static_cast<ucs2_t>(byte);
        for (unsigned i = 0; i < 128; ++i) t.of[0x80 + i] = kMacRomanHigh[i];
        return t;
    }();
    return table;
}

ssize_t MacRomanPull(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    const ucs2_t *const units = UnitTable().of;
    const size_t n = std::min(*inleft, *outleft / 2);
    const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
    char *out = *outbuf;
    for (size_t i = 0; i < n; ++i, out += 2) StoreUnit(out, units[in[i]]);
    *inbuf += n;
    *inleft -= n;
    *outbuf = out;
    *outleft -= 2 * n;
    if (*inleft > 0) {
        errno = E2BIG;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

ssize_t MacRomanPush(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    const auto &inverse = InverseTable().entries;
    return PushSingleBytes(inbuf, inleft, outbuf, outleft, [&inverse](ucs2_t unit, unsigned char *byte) {
        if (unit < 0x80) {
            *byte = static_cast<unsigned char>(unit);
            return true;
        }
        auto it = std::lower_bound(std::begin(inverse), std::end(inverse),
                                   std::pair<ucs2_t, unsigned char>{unit, 0});
        if (it == std::end(inverse) || it->first != unit) return false;
        *byte = it->second;
        return true;
    });
}

} // namespace

CharsetOps gCharsetMacRoman = {"MAC_ROMAN", 0, MacRomanPull, MacRomanPush, 0x15, nullptr, nullptr};

} // namespace zonelist
