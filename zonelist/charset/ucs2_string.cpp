// Utilities on zero-terminated UCS-2 strings, with case by the layer's own
// tables (case_table.cpp): only pairs that map back to each other.
#include "charset_internal.h"

#include <cstdlib>

namespace {

// Ranges are searched in order and the first range holding c wins. Its map is indexed by the
// offset from first, so in a range starting at 0x0061 the character 0x0063 reads map[2]. A
// character in no range comes back unchanged.
ucs2_t MapCase(const zonelist::CaseRange *ranges, size_t count, ucs2_t c) {
    for (size_t i = 0; i < count; ++i)
        if (c >= ranges[i].first && c <= ranges[i].last) return ranges[i].map[c - ranges[i].first];
    return c;
}

} // namespace

ucs2_t toupper_w(ucs2_t c) { return MapCase(zonelist::kUpperRanges, zonelist::kUpperRangeCount, c); }
ucs2_t tolower_w(ucs2_t c) { return MapCase(zonelist::kLowerRanges, zonelist::kLowerRangeCount, c); }
// A character with no other case equals its own mapping, so digits and characters outside every
// range count as both upper and lower case.
bool isupper_w(ucs2_t c) { return c == toupper_w(c); }
bool islower_w(ucs2_t c) { return c == tolower_w(c); }

// Converts in place up to the terminator and reports whether any unit changed, so a second call on
// the same text returns false.
bool strupper_w(ucs2_t *s) {
    bool changed = false;
    for (; *s; ++s) {
        const ucs2_t u = toupper_w(*s);
        changed |= u != *s;
        *s = u;
    }
    return changed;
}

bool strlower_w(ucs2_t *s) {
    bool changed = false;
    for (; *s; ++s) {
        const ucs2_t l = tolower_w(*s);
        changed |= l != *s;
        *s = l;
    }
    return changed;
}

size_t strlen_w(const ucs2_t *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Reads no more than max units, so a buffer without a terminator is measured only up to max.
size_t strnlen_w(const ucs2_t *s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// The terminator is compared before the loop stops, so searching for 0 returns a pointer to the
// terminator rather than null.
ucs2_t *strchr_w(const ucs2_t *s, ucs2_t c) {
    for (;; ++s) {
        if (*s == c) return const_cast<ucs2_t *>(s);
        if (!*s) return nullptr;
    }
}

ucs2_t *strcasechr_w(const ucs2_t *s, ucs2_t c) {
    const ucs2_t lower = tolower_w(c);
    for (; *s; ++s)
        if (tolower_w(*s) == lower) return const_cast<ucs2_t *>(s);
    return nullptr;
}

// The result is the difference of the first unequal units as unsigned values, positive when a is
// greater. The loop stops at the end of a, where b's unit decides.
int strcmp_w(const ucs2_t *a, const ucs2_t *b) {
    while (*a && *a == *b) ++a, ++b;
    return static_cast<int>(*a) - static_cast<int>(*b);
}

// Stops early when a ends; if b ended first, the units differ at that point and the result is
// nonzero.
int strncmp_w(const ucs2_t *a, const ucs2_t *b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (a[i] != b[i] || !a[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
    return 0;
}

// Both sides are lowered before comparing, so the sign follows the lower-case forms: "Hella"
// against "HELLO" compares 'a' with 'o'.
int strcasecmp_w(const ucs2_t *a, const ucs2_t *b) {
    while (*a && tolower_w(*a) == tolower_w(*b)) ++a, ++b;
    return static_cast<int>(tolower_w(*a)) - static_cast<int>(tolower_w(*b));
}

int strncasecmp_w(const ucs2_t *a, const ucs2_t *b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const ucs2_t x = tolower_w(a[i]), y = tolower_w(b[i]);
        if (x != y || !a[i]) return static_cast<int>(x) - static_cast<int>(y);
    }
    return 0;
}

// An empty ins gives n of 0 and matches at once, returning s itself, even when s is empty.
// Otherwise a match needs n equal units from s, and strncmp_w reports a difference where s ends.
ucs2_t *strstr_w(const ucs2_t *s, const ucs2_t *ins) {
    const size_t n = strlen_w(ins);
    for (; *s; ++s)
        if (strncmp_w(s, ins, n) == 0) return const_cast<ucs2_t *>(s);
    return n == 0 ? const_cast<ucs2_t *>(s) : nullptr;
}

ucs2_t *strcasestr_w(const ucs2_t *s, const ucs2_t *ins) {
    const size_t n = strlen_w(ins);
    for (; *s; ++s)
        if (strncasecmp_w(s, ins, n) == 0) return const_cast<ucs2_t *>(s);
    return n == 0 ? const_cast<ucs2_t *>(s) : nullptr;
}

// Copies the terminator too. The copy comes from malloc and is released with free; on failure the
// error is logged and null returned.
ucs2_t *strdup_w(const ucs2_t *s) {
    const size_t n = strlen_w(s) + 1;
    auto *copy = static_cast<ucs2_t *>(std::malloc(n * sizeof(ucs2_t)));
    if (!copy) {
        zonelist::log_entry(zonelist::kLogError, 0, "strdup_w: out of memory!");
        return nullptr;
    }
    std::memcpy(copy, s, n * sizeof(ucs2_t));
    return copy;
}

// As with strncpy, the units left up to max are zeroed, and when src has max or more units dest
// gets no terminator.
ucs2_t *strncpy_w(ucs2_t *dest, const ucs2_t *src, size_t max) {
    size_t i = 0;
    for (; i < max && src[i]; ++i) dest[i] = src[i];
    for (; i < max; ++i) dest[i] = 0;
    return dest;
}

// dest needs room for both strings and one terminator; the terminator of src is copied along with
// it.
ucs2_t *strcat_w(ucs2_t *dest, const ucs2_t *src) {
    ucs2_t *end = dest + strlen_w(dest);
    const size_t n = strlen_w(src);
    std::memcpy(end, src, (n + 1) * sizeof(ucs2_t));
    return dest;
}

// At most max units of src are copied, then a terminator, so dest needs max + 1 units of room past
// its current text.
ucs2_t *strncat_w(ucs2_t *dest, const ucs2_t *src, size_t max) {
    ucs2_t *end = dest + strlen_w(dest);
    const size_t n = strnlen_w(src, max);
    std::memcpy(end, src, n * sizeof(ucs2_t));
    end[n] = 0;
    return dest;
}
