// Canonical composition and decomposition of UCS-2 text over the
// composition table (compose_table.cpp), one level deep. "/" is carried
// as U+F022 in composed text and back.
#include "charset_internal.h"

namespace zonelist {

namespace {

constexpr ucs2_t kSlash = 0x002F;
constexpr ucs2_t kSlashPrivate = 0xF022;

// The composed character of (base, mark), or 0.
ucs2_t Compose(ucs2_t base, ucs2_t mark) {
    size_t low = 0, high = kCompositionCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const Composition &c = kCompositionsByPair[middle];
        if (c.base == base && c.mark == mark) return c.composed;
        if (c.base < base || (c.base == base && c.mark < mark)) low = middle + 1;
        else high = middle;
    }
    return 0;
}

// Binary search over kCompositionsByComposed, which must be sorted by composed character.
const Composition *Decomposition(ucs2_t composed) {
    size_t low = 0, high = kCompositionCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const Composition &c = kCompositionsByComposed[middle];
        if (c.composed == composed) return &c;
        if (c.composed < composed) low = middle + 1;
        else high = middle;
    }
    return nullptr;
}

} // namespace

} // namespace zonelist

using namespace zonelist;

// inlen must be nonzero, even, and no larger than *outlen. A unit is written only while more than
// 2 bytes remain. For example, with *outlen 6 and three units that do not compose, space goes 6 to
// 4 to 2, and the third unit fails with E2BIG.
ssize_t ucs2_precompose(const ucs2_t *in, size_t inlen, ucs2_t *out, size_t *outlen) {
    if (!in || !out || !outlen || inlen == 0 || inlen % 2 != 0 || inlen > *outlen) {
        errno = EINVAL;
        return -1;
    }
    const size_t size = *outlen;
    size_t space = size;
    const size_t units = inlen / 2;
    ucs2_t *o = out;
    auto put = [&](ucs2_t unit) {
        if (space <= 2) {
            errno = E2BIG;
            return false;
        }
        *o++ = unit;
        space -= 2;
        return true;
    };
    for (size_t i = 0; i < units;) {
        // '/' becomes U+F022 before it is written. A '/' in the next position cannot compose,
        // because it is below U+0300, so it is mapped when its own turn comes as the current unit.
        const ucs2_t current = in[i] == kSlash ? kSlashPrivate : in[i];
        if (i + 1 == units) {
            if (!put(current)) return -1;
            break;
        }
        const ucs2_t next = in[i + 1];
        // Only a following unit above U+02FF is looked up as a mark, and each pair composes at
        // most once.
        const ucs2_t composed = next > 0x02FF ? Compose(current, next) : 0;
        if (composed) {
            if (!put(composed)) return -1;
            i += 2;
        } else {
            if (!put(current)) return -1;
            i += 1;
        }
    }
    // Every unit left more than 2 bytes behind it, but an output of odd
    // size may have only 1 left at the end.
    if (space >= 2) *o = 0;
    *outlen = size - space;
    return static_cast<ssize_t>(size - space);
}

// U+F022 goes back to '/'. Units in 0x2000–0x2FFF and 0xFE30–0xFE4F are kept as they are. Any
// other unit found in the table becomes its base followed by its mark, which takes 4 bytes.
ssize_t ucs2_decompose(const ucs2_t *in, size_t inlen, ucs2_t *out, size_t *outlen) {
    if (!in || !out || !outlen || inlen == 0 || inlen % 2 != 0) {
        errno = EINVAL;
        return -1;
    }
    const size_t size = *outlen;
    size_t space = size;
    ucs2_t *o = out;
    for (size_t i = 0; i < inlen / 2; ++i) {
        const ucs2_t unit = in[i] == kSlashPrivate ? kSlash : in[i];
        const Composition *d = nullptr;
        if (!((unit >= 0x2000 && unit <= 0x2FFF) || (unit >= 0xFE30 && unit <= 0xFE4F))) d = Decomposition(unit);
        if (d) {
            if (space < 4) {
                errno = E2BIG;
                return -1;
            }
            *o++ = d->base;
            *o++ = d->mark;
            space -= 4;
        } else {
            if (space < 2) {
                errno = E2BIG;
                return -1;
            }
            *o++ = unit;
            space -= 2;
        }
    }
    // The zero unit is written after the output but not counted in the returned size.
    if (space >= 2) *o = 0;
    *outlen = size - space;
    return static_cast<ssize_t>(size - space);
}
