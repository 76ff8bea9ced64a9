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
std::pair<ucs2_t, unsigned char> gInverse[128];
bool gInverseBuilt = false;

void BuildInverse() {
    for (unsigned i = 0; i < 128; ++i) gInverse[i] = {kMacRomanHigh[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(std::begin(gInverse), std::end(gInverse));
    gInverseBuilt = true;
}

// The unit of every byte, ASCII and the table in one, so that the pull is
// one lookup per byte with nothing to decide; built on the first pull.
ucs2_t gUnits[256];
bool gUnitsBuilt = false;

void BuildUnits() {
    for (unsigned byte = 0; byte < 0x80; ++byte) gUnits[byte] = static_cast<ucs2_t>(byte);
    for (unsigned i = 0; i < 128; ++i) gUnits[0x80 + i] = kMacRomanHigh[i];
    gUnitsBuilt = true;
}

ssize_t MacRomanPull(void *, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    if (!gUnitsBuilt) BuildUnits();
    const size_t n = std::min(*inleft, *outleft / 2);
    const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
    char *out = *outbuf;
    for (size_t i = 0; i < n; ++i, out += 2) StoreUnit(out, gUnits[in[i]]);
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
    if (!gInverseBuilt) BuildInverse();
    return PushSingleBytes(inbuf, inleft, outbuf, outleft, [](ucs2_t unit, unsigned char *byte) {
        if (unit < 0x80) {
            *byte = static_cast<unsigned char>(unit);
            return true;
        }
        auto it = std::lower_bound(std::begin(gInverse), std::end(gInverse),
                                   std::pair<ucs2_t, unsigned char>{unit, 0});
        if (it == std::end(gInverse) || it->first != unit) return false;
        *byte = it->second;
        return true;
    });
}

} // namespace

CharsetOps gCharsetMacRoman = {"MAC_ROMAN", 0, MacRomanPull, MacRomanPush, 0x15, nullptr, nullptr};

} // namespace zonelist
