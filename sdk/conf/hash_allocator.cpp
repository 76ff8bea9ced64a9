// SzHash: a string-to-string map in one heap block, used to carry the
// key-value pairs of a configuration section between a file and a program.
//
// The block is the header, nBucket (key, value) offset pairs and a string
// area of cbStr bytes in which every entry stores its key immediately
// followed by its value. Offsets count from the start of the block; 0 means
// "none" because no text can sit inside the header. Buckets are found by
// linear probing; a removed entry leaves a tombstone (key 0, value kept) so
// that the probe chains running through it stay intact.
#define VEXA_MODULE "hash_allocator"
#include "vexa_internal.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr int kMinStrArea = 512;
constexpr int64_t kHeaderSize = offsetof(SzHash, rgBucket);
constexpr int64_t kBucketSize = sizeof(SzHashBucket);

char *Base(SzHash *psh) { return reinterpret_cast<char *>(psh); }
const char *Base(const SzHash *psh) { return reinterpret_cast<const char *>(psh); }

const char *TextAt(const SzHash *psh, uint32_t offset) {
    return offset ? Base(psh) + offset : nullptr;
}

int64_t StrAreaStart(int64_t nBucket) { return kHeaderSize + nBucket * kBucketSize; }

// Whole block size for the given shape, or -1 when offsets and sizes would
// no longer fit the block's 32-bit fields.
int64_t BlockSize(int64_t nBucket, int64_t cbStr) {
    if (nBucket <= 0 || cbStr <= 0 || nBucket > INT32_MAX || cbStr > INT32_MAX) return -1;
    int64_t total = StrAreaStart(nBucket) + cbStr;
    return total > INT32_MAX ? -1 : total;
}

bool IsEmpty(const SzHashBucket &b) { return b.key == 0 && b.value == 0; }

// Sum of the key's bytes taken as big-endian 32-bit words, the last partial
// word padded with zero bytes on the right, modulo the bucket count.
int BucketOf(std::string_view key, int nBucket) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= key.size(); i += 4) {
        sum += (uint32_t{static_cast<unsigned char>(key[i])} << 24) |
               (uint32_t{static_cast<unsigned char>(key[i + 1])} << 16) |
               (uint32_t{static_cast<unsigned char>(key[i + 2])} << 8) |
               uint32_t{static_cast<unsigned char>(key[i + 3])};
    }
    uint32_t last = 0;
    for (int shift = 24; i < key.size(); ++i, shift -= 8)
        last |= uint32_t{static_cast<unsigned char>(key[i])} << shift;
    sum += last;
    return static_cast<int>(sum % static_cast<uint32_t>(nBucket));
}

// Bucket holding key, or -1. Skips tombstones, stops at an empty bucket and
// gives up after one full round (a table can be all tombstones and entries).
int FindKey(const SzHash *psh, std::string_view key) {
    int i = BucketOf(key, psh->nBucket);
    for (int probes = 0; probes < psh->nBucket; ++probes) {
        const SzHashBucket &b = psh->rgBucket[i];
        if (IsEmpty(b)) return -1;
        if (b.key != 0 && key == TextAt(psh, b.key)) return i;
        if (++i == psh->nBucket) i = 0;
    }
    return -1;
}

struct Slot {
    int bucket;  // bucket to use, -1 when the table has no room at all
    bool found;  // the bucket already holds the key
};

// Bucket for storing key: the key's own bucket when present, else the first
// tombstone or empty bucket passed on the way.
Slot FindSlot(const SzHash *psh, std::string_view key) {
    int i = BucketOf(key, psh->nBucket);
    int firstFree = -1;
    for (int probes = 0; probes < psh->nBucket; ++probes) {
        const SzHashBucket &b = psh->rgBucket[i];
        if (IsEmpty(b)) return {firstFree >= 0 ? firstFree : i, false};
        if (b.key == 0) {
            if (firstFree < 0) firstFree = i;
        } else if (key == TextAt(psh, b.key)) {
            return {i, true};
        }
        if (++i == psh->nBucket) i = 0;
    }
    return {firstFree, false};
}

// Copies text with its terminator to the next free byte of the string area;
// the caller has made sure it fits. Returns its offset.
uint32_t StoreText(SzHash *psh, std::string_view text) {
    uint32_t offset = psh->pNext;
    std::memcpy(Base(psh) + offset, text.data(), text.size());
    Base(psh)[offset + text.size()] = '\0';
    psh->pNext += static_cast<uint32_t>(text.size() + 1);
    psh->cbFree -= static_cast<int32_t>(text.size() + 1);
    return offset;
}

void StoreEntry(SzHash *psh, int bucket, std::string_view key, std::string_view value) {
    psh->rgBucket[bucket].key = StoreText(psh, key);
    psh->rgBucket[bucket].value = StoreText(psh, value);
    ++psh->nEntry;
}

SzHash *NewBlock(int nBucket, int cbStr) {
    int64_t size = BlockSize(nBucket, cbStr);
    if (size < 0) return nullptr;
    auto *psh = static_cast<SzHash *>(std::calloc(1, static_cast<size_t>(size)));
    if (!psh) return nullptr;
    psh->cbStr = cbStr;
    psh->cbFree = cbStr;
    psh->nBucket = nBucket;
    psh->nEntry = 0;
    psh->pNext = static_cast<uint32_t>(StrAreaStart(nBucket));
    return psh;
}

using Retired = vexa::UniqueMalloc<SzHash>;

// Makes room before storing n more string bytes: more buckets when fewer
// than a quarter are free, a larger string area when cbFree is not greater
// than n. A changed shape means a new block into which every live entry is
// re-inserted in bucket order (tombstones vanish); *ppsh is updated and the
// old block handed to retired, to be freed only once the caller's key and
// value (which may be texts of that old block) have been stored. Returns
// false with the error recorded.
bool Reserve(SzHash **ppsh, int64_t n, Retired &retired) {
    SzHash *psh = *ppsh;
    int64_t nBucket = psh->nBucket;
    int64_t cbStr = psh->cbStr;
    const int64_t nEntry = psh->nEntry;

    if (4 * (nBucket - nEntry) < nBucket) nBucket = 4 * nBucket - 5;
    if (psh->cbFree <= n) {
        int64_t average = nEntry > 0 ? psh->cbStr / nEntry : n;
        cbStr += (nBucket - nEntry) * average + n;
    }
    if (nBucket == psh->nBucket && cbStr == psh->cbStr) return true;

    if (BlockSize(nBucket, cbStr) < 0) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    SzHash *grown = NewBlock(static_cast<int>(nBucket), static_cast<int>(cbStr));
    if (!grown) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    for (int i = 0; i < psh->nBucket; ++i) {
        const SzHashBucket &b = psh->rgBucket[i];
        if (b.key == 0) continue;
        std::string_view key = TextAt(psh, b.key);
        // Fewer entries than buckets and a string area at least as large as
        // the bytes in use: every live entry finds a bucket and its room.
        StoreEntry(grown, FindSlot(grown, key).bucket, key, TextAt(psh, b.value));
    }
    retired.reset(psh);
    *ppsh = grown;
    return true;
}

} // namespace

extern "C" {

SzHash *PslVLIBSzHashAlloc(int cbStr) {
    SzHash *psh = NewBlock(SZHASH_INITIAL_BUCKETS, cbStr < kMinStrArea ? kMinStrArea : cbStr);
    if (!psh) VEXA_ERR(ERR_OUT_OF_MEMORY);
    return psh;
}

void VLIBSzHashFree(SzHash *psh) { std::free(psh); }

int VLIBSzHashSetValue(SzHash **ppsh, const char *key, const char *value) {
    if (!ppsh || !*ppsh || !key || !value) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const std::string_view k = key, v = value;
    Retired retired;
    if (k.size() > INT32_MAX / 2 || v.size() > INT32_MAX / 2) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }

    Slot slot = FindSlot(*ppsh, k);
    if (slot.found) {
        SzHashBucket &b = (*ppsh)->rgBucket[slot.bucket];
        char *old = Base(*ppsh) + b.value;
        if (v.size() <= std::strlen(old)) {
            // The new value may be a part of the old one.
            std::memmove(old, v.data(), v.size());
            old[v.size()] = '\0';
            return slot.bucket;
        }
        const int64_t n = static_cast<int64_t>(v.size()) + 1;
        if (!Reserve(ppsh, n, retired)) return -1;
        slot = FindSlot(*ppsh, k);
        (*ppsh)->rgBucket[slot.bucket].value = StoreText(*ppsh, v);
        return slot.bucket;
    }

    const int64_t n = static_cast<int64_t>(k.size()) + static_cast<int64_t>(v.size()) + 2;
    if (!Reserve(ppsh, n, retired)) return -1;
    slot = FindSlot(*ppsh, k);
    if (slot.bucket < 0) {
        // Unreachable while Reserve keeps a quarter of the buckets free.
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    StoreEntry(*ppsh, slot.bucket, k, v);
    return slot.bucket;
}

const char *SzVLIBSzHashGetValue(const SzHash *psh, const char *key) {
    if (!psh || !key) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    int i = FindKey(psh, key);
    // A missing key is an ordinary answer, not a failure: lookups of names
    // a map may or may not hold run in loops, and recording an error
    // captures the call stack every time.
    if (i < 0) return nullptr;
    return TextAt(psh, psh->rgBucket[i].value);
}

const char *SzVLIBSzHashRemove(SzHash *psh, const char *key) {
    if (!psh || !key) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    int i = FindKey(psh, key);
    // A missing key is an ordinary answer, not a failure: lookups of names
    // a map may or may not hold run in loops, and recording an error
    // captures the call stack every time.
    if (i < 0) return nullptr;
    psh->rgBucket[i].key = 0; // tombstone: the value stays for the caller
    --psh->nEntry;
    return TextAt(psh, psh->rgBucket[i].value);
}

int VLIBSzHashEnumKey(const SzHash *psh, SzList **ppsl) {
    if (!psh) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int count = 0;
    for (int i = 0; i < psh->nBucket; ++i) {
        const char *key = TextAt(psh, psh->rgBucket[i].key);
        if (!key) continue;
        if (ppsl && VLIBSzListPush(ppsl, key) < 0) return -1;
        ++count;
    }
    return count;
}

int VLIBSzHashReset(SzHash *psh) {
    if (!psh) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Both slots are cleared: the string area is reused from its start, so
    // tombstones would point at overwritten text, and a table of nothing but
    // tombstones would make every probe walk all buckets.
    std::memset(psh->rgBucket, 0, static_cast<size_t>(psh->nBucket) * sizeof(SzHashBucket));
    psh->nEntry = 0;
    psh->cbFree = psh->cbStr;
    psh->pNext = static_cast<uint32_t>(StrAreaStart(psh->nBucket));
    return 0;
}

const char *SzVLIBSzHashBucketKey(const SzHash *psh, int bucket) {
    if (!psh || bucket < 0 || bucket >= psh->nBucket) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return TextAt(psh, psh->rgBucket[bucket].key);
}

const char *SzVLIBSzHashBucketValue(const SzHash *psh, int bucket) {
    if (!psh || bucket < 0 || bucket >= psh->nBucket) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return TextAt(psh, psh->rgBucket[bucket].value);
}

} // extern "C"
