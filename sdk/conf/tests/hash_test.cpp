// SzHash, the string-to-string map that carries a configuration section.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

struct HashDeleter {
    void operator()(SzHash *psh) const { VLIBSzHashFree(psh); }
};
using Hash = std::unique_ptr<SzHash, HashDeleter>;

struct ListDeleter {
    void operator()(SzList *psl) const { VLIBSzListFree(psl); }
};

// Sets through a raw pointer the way callers do and keeps the owner in step
// with a block the map may have replaced.
int Set(Hash &map, const std::string &key, const std::string &value) {
    SzHash *raw = map.release();
    int bucket = VLIBSzHashSetValue(&raw, key.c_str(), value.c_str());
    map.reset(raw);
    return bucket;
}

Hash NewMap(int cbStr = 0) {
    Hash map(PslVLIBSzHashAlloc(cbStr));
    EXPECT_NE(map, nullptr);
    return map;
}

std::string Get(const Hash &map, const std::string &key) {
    const char *value = SzVLIBSzHashGetValue(map.get(), key.c_str());
    return value ? value : "<absent>";
}

uint32_t StringAreaStart(const SzHash *psh) {
    return static_cast<uint32_t>(offsetof(SzHash, rgBucket) + psh->nBucket * sizeof(SzHashBucket));
}

// A one-character key whose bucket among 31 is b: the character c sits in
// the top byte of its word, and c * 2^24 = c * 16 (mod 31), so c = 2b (mod 31).
std::string KeyForBucket31(int b) { return std::string(1, static_cast<char>('>' + (2 * b) % 31)); }

TEST(SzHash, NewMapIsEmptyWithThirtyOneBucketsAndAtLeast512StringBytes) {
    struct Case {
        int requested;
        int cbStr;
    } cases[] = {{-1, 512}, {0, 512}, {511, 512}, {512, 512}, {4000, 4000}};
    for (const Case &c : cases) {
        Hash map = NewMap(c.requested);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->nBucket, 31) << c.requested;
        EXPECT_EQ(map->nEntry, 0);
        EXPECT_EQ(map->cbStr, c.cbStr);
        EXPECT_EQ(map->cbFree, c.cbStr);
        EXPECT_EQ(map->pNext, StringAreaStart(map.get()));
        for (int i = 0; i < map->nBucket; ++i) {
            EXPECT_EQ(map->rgBucket[i].key, 0u);
            EXPECT_EQ(map->rgBucket[i].value, 0u);
        }
    }
    VLIBSzHashFree(nullptr);
}

TEST(SzHash, KeyLandsInTheBucketOfItsBigEndianWordSum) {
    struct Case {
        std::string key;
        int bucket;
    } cases[] = {
        {"", 0},                           // the empty key
        {"a", 2},                          // 0x61000000
        {"ab", 12},                        // partial word padded on the right
        {"abcd", 5},                       // 0x61626364
        {"abcde", 9},                      // 0x61626364 + 0x65000000
        {"enu", 13},
        {"supportraid", 6},
        {"a\x80" "b", 19},                 // bytes count unsigned
        {"\x80\x80\x80\x80\x01", 0},       // 0x80808080 + 0x01000000
        {std::string(8, '\xff'), 2},       // the sum wraps: 0xfffffffe
    };
    for (const Case &c : cases) {
        Hash map = NewMap();
        EXPECT_EQ(Set(map, c.key, "v"), c.bucket) << c.key;
        EXPECT_EQ(Get(map, c.key), "v");
        EXPECT_STREQ(SzVLIBSzHashBucketKey(map.get(), c.bucket), c.key.c_str());
        EXPECT_STREQ(SzVLIBSzHashBucketValue(map.get(), c.bucket), "v");
    }
}

TEST(SzHash, CollisionsProbeForwardAndRemovalLeavesAReusableTombstone) {
    // "B", "a" and "#" all hash to bucket 2.
    Hash map = NewMap();
    EXPECT_EQ(Set(map, "B", "1"), 2);
    EXPECT_EQ(Set(map, "a", "2"), 3);
    EXPECT_EQ(Set(map, "#", "3"), 4);
    // Probing wraps around the end of the table: "[" and "ak" hash to 30.
    EXPECT_EQ(Set(map, "[", "last"), 30);
    EXPECT_EQ(Set(map, "ak", "wrapped"), 0);
    EXPECT_EQ(Get(map, "ak"), "wrapped");

    ASSERT_NE(SzVLIBSzHashRemove(map.get(), "a"), nullptr);
    EXPECT_STREQ(SzVLIBSzHashBucketValue(map.get(), 3), "2"); // tombstone keeps its value
    EXPECT_EQ(SzVLIBSzHashBucketKey(map.get(), 3), nullptr);
    EXPECT_EQ(map->nEntry, 4);

    // Lookups step over the tombstone.
    EXPECT_EQ(Get(map, "#"), "3");
    VLIBErrSetCode(0);
    EXPECT_EQ(Get(map, "a"), "<absent>");
    EXPECT_EQ(VLIBErrGet(), 0); // a miss is an answer, not an error
    // A key found further on keeps its bucket; a new one takes the tombstone.
    EXPECT_EQ(Set(map, "#", "4"), 4);
    EXPECT_EQ(Set(map, "\x80", "5"), 3);
    EXPECT_EQ(Get(map, "\x80"), "5");
    EXPECT_EQ(Get(map, "#"), "4");
    EXPECT_EQ(map->nEntry, 5);

    EXPECT_EQ(SzVLIBSzHashRemove(map.get(), "nothing"), nullptr);
    EXPECT_EQ(VLIBErrGet(), 0);
    EXPECT_EQ(map->nEntry, 5);
}

TEST(SzHash, TableWithoutEmptyBucketsStillAnswersAndInserts) {
    // Fill 23 buckets, remove them all (23 tombstones), then fill the 8
    // buckets that were never used: no bucket is empty any more.
    Hash map = NewMap();
    for (int b = 0; b < 23; ++b) ASSERT_EQ(Set(map, KeyForBucket31(b), "gone"), b);
    for (int b = 0; b < 23; ++b) ASSERT_NE(SzVLIBSzHashRemove(map.get(), KeyForBucket31(b).c_str()), nullptr);
    for (int b = 23; b < 31; ++b) ASSERT_EQ(Set(map, KeyForBucket31(b), "live"), b);
    ASSERT_EQ(map->nEntry, 8);
    ASSERT_EQ(map->nBucket, 31);

    EXPECT_EQ(Get(map, "absent key"), "<absent>");
    EXPECT_EQ(SzVLIBSzHashRemove(map.get(), "absent key"), nullptr);
    // "p" has home bucket 25, which is live like all up to 30; the probe
    // wraps to the first tombstone, 0.
    EXPECT_EQ(Set(map, "p", "new"), 0);
    EXPECT_EQ(Get(map, "p"), "new");
    for (int b = 23; b < 31; ++b) EXPECT_EQ(Get(map, KeyForBucket31(b)), "live");
}

TEST(SzHash, BucketsGrowToFourTimesLessFiveWhenUnderAQuarterIsFree) {
    Hash map = NewMap();
    for (int i = 0; i < 24; ++i) ASSERT_GE(Set(map, "key" + std::to_string(i), "v"), 0);
    // 24 entries: 7 of 31 free is under a quarter, but the check comes
    // before an insertion, so nothing has grown yet.
    EXPECT_EQ(map->nBucket, 31);
    ASSERT_NE(SzVLIBSzHashRemove(map.get(), "key3"), nullptr);
    ASSERT_GE(Set(map, "key3", "back"), 0); // 8 of 31 free before it: no growth
    EXPECT_EQ(map->nBucket, 31);

    const SzHash *before = map.get();
    ASSERT_GE(Set(map, "key24", "v"), 0);
    EXPECT_NE(map.get(), before);
    EXPECT_EQ(map->nBucket, 119);
    EXPECT_EQ(map->cbStr, 512); // enough string room: the area keeps its size
    EXPECT_EQ(map->nEntry, 25);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(Get(map, "key" + std::to_string(i)), i == 3 ? "back" : "v");

    // The rebuild re-inserts live entries only: no tombstone survives, and
    // the string area holds exactly their bytes.
    int live = 0, tombstones = 0;
    for (int i = 0; i < map->nBucket; ++i) {
        live += map->rgBucket[i].key != 0;
        tombstones += map->rgBucket[i].key == 0 && map->rgBucket[i].value != 0;
    }
    EXPECT_EQ(live, 25);
    EXPECT_EQ(tombstones, 0);
    int used = 0;
    for (int i = 0; i < 25; ++i) used += static_cast<int>(("key" + std::to_string(i)).size()) + 1 + (i == 3 ? 5 : 2);
    EXPECT_EQ(map->cbStr - map->cbFree, used);
    EXPECT_EQ(map->pNext, StringAreaStart(map.get()) + static_cast<uint32_t>(used));
}

// "k00" to "k99": keys of three characters.
std::string Key3(int i) { return "k" + std::to_string(i / 10) + std::to_string(i % 10); }

TEST(SzHash, StringAreaGrowsByFreeBucketsTimesAverageWhenNotRoomier) {
    struct Case {
        const char *what;
        int entries;     // entries set first, each with key "kNN"
        int valueLength; // of each of those entries
        int newValue;    // value length of the entry then added with key "new"
        int nBucket;     // after adding it
        int cbStr;       // after adding it
    } cases[] = {
        // Empty map: average = n = 3 + 600 + 2 = 605 -> 512 + 31 * 605 + 605.
        {"empty map", 0, 0, 600, 31, 512 + 31 * 605 + 605},
        // 20 * (3 + 20 + 2) = 500 used, 12 free, n = 3 + 22 + 2 = 27:
        // 512 + (31 - 20) * (512 / 20) + 27.
        {"full area", 20, 20, 22, 31, 512 + 11 * 25 + 27},
        // 3 + 251 + 2 = 256 used, 256 free, n = 256: not greater, grows.
        {"free equals need", 1, 251, 251, 31, 512 + 30 * 512 + 256},
        // n = 255 fits in 256 free bytes.
        {"free exceeds need", 1, 251, 250, 31, 512},
        // 24 entries of 3 + 15 + 2 = 480 bytes, 32 free, n = 40: both grow,
        // and the free buckets counted are those of the grown table:
        // 512 + (119 - 24) * (512 / 24) + 40.
        {"both grow", 24, 15, 35, 119, 512 + 95 * 21 + 40},
    };
    for (const Case &c : cases) {
        Hash map = NewMap();
        for (int i = 0; i < c.entries; ++i) {
            ASSERT_GE(Set(map, Key3(i), std::string(c.valueLength, 'v')), 0) << c.what;
        }
        ASSERT_EQ(map->cbStr, 512) << c.what;
        const int used = map->cbStr - map->cbFree;
        ASSERT_GE(Set(map, "new", std::string(c.newValue, 'n')), 0) << c.what;
        EXPECT_EQ(map->nBucket, c.nBucket) << c.what;
        EXPECT_EQ(map->cbStr, c.cbStr) << c.what;
        EXPECT_EQ(map->cbFree, c.cbStr - used - (c.newValue + 5)) << c.what;
        EXPECT_EQ(Get(map, "new"), std::string(c.newValue, 'n')) << c.what;
        for (int i = 0; i < c.entries; ++i) {
            EXPECT_EQ(Get(map, Key3(i)), std::string(c.valueLength, 'v')) << c.what;
        }
    }
}

TEST(SzHash, ShorterValuesReplaceInPlaceLongerOnesTakeNewBytes) {
    Hash map = NewMap();
    const int bucket = Set(map, "workgroup", "WORKGROUP");
    ASSERT_GE(bucket, 0);
    const uint32_t valueAt = map->rgBucket[bucket].value;
    const int freeBefore = map->cbFree;

    // Each compared with the value it replaces: as long, shorter, empty.
    for (const char *same : {"ABCDEFGHI", "HOME", ""}) {
        EXPECT_EQ(Set(map, "workgroup", same), bucket);
        EXPECT_EQ(map->rgBucket[bucket].value, valueAt) << same;
        EXPECT_EQ(map->cbFree, freeBefore);
        EXPECT_EQ(Get(map, "workgroup"), same);
    }

    const uint32_t next = map->pNext;
    EXPECT_EQ(Set(map, "workgroup", "A LONGER NAME"), bucket);
    EXPECT_EQ(map->rgBucket[bucket].value, next);
    EXPECT_EQ(map->cbFree, freeBefore - 14);
    EXPECT_EQ(map->pNext, next + 14);
    EXPECT_EQ(map->nEntry, 1);
    EXPECT_EQ(Get(map, "workgroup"), "A LONGER NAME");
}

TEST(SzHash, LongerReplacementGrowsTheMapWhenTheAreaIsFull) {
    Hash map = NewMap();
    ASSERT_GE(Set(map, "k", std::string(500, 'a')), 0); // 503 used, 9 free
    ASSERT_GE(Set(map, "other", "x"), 0);               // 8 more used, 1 free
    ASSERT_GE(Set(map, "k", std::string(501, 'b')), 0);
    // n = 502, average 512 / 2: 512 + 29 * 256 + 502.
    EXPECT_EQ(map->cbStr, 512 + 29 * 256 + 502);
    EXPECT_EQ(Get(map, "k"), std::string(501, 'b'));
    EXPECT_EQ(Get(map, "other"), "x");
    EXPECT_EQ(map->nEntry, 2);
}

TEST(SzHash, TextsOfTheMapItselfCanBeStoredBackAcrossARebuild) {
    Hash map = NewMap();
    for (int i = 0; i < 24; ++i) ASSERT_GE(Set(map, "key" + std::to_string(i), "value" + std::to_string(i)), 0);
    // The 25th entry rebuilds the map while its value still points into
    // the old block.
    SzHash *raw = map.release();
    EXPECT_GE(VLIBSzHashSetValue(&raw, "copy", SzVLIBSzHashGetValue(raw, "key5")), 0);
    map.reset(raw);
    ASSERT_EQ(map->nBucket, 119);
    EXPECT_EQ(Get(map, "copy"), "value5");

    // A key text of the map as the key of a replacement that grows it.
    Hash full = NewMap();
    const int bucket = Set(full, "name", std::string(500, 'a')); // 9 bytes left
    ASSERT_GE(bucket, 0);
    raw = full.release();
    EXPECT_GE(VLIBSzHashSetValue(&raw, SzVLIBSzHashBucketKey(raw, bucket), std::string(600, 'b').c_str()), 0);
    full.reset(raw);
    EXPECT_GT(full->cbStr, 512);
    EXPECT_EQ(Get(full, "name"), std::string(600, 'b'));

    // A shorter value taken from inside the old one, replaced in place.
    ASSERT_GE(Set(map, "text", "abcdef"), 0);
    raw = map.release();
    EXPECT_GE(VLIBSzHashSetValue(&raw, "text", SzVLIBSzHashGetValue(raw, "text") + 2), 0);
    map.reset(raw);
    EXPECT_EQ(Get(map, "text"), "cdef");
}

TEST(SzHash, EnumListsKeysInBucketOrderAndResetEmptiesInPlace) {
    Hash map = NewMap();
    // Home buckets: "enu" 13, "a" 2, "ab" 12, "" 0.
    for (const char *key : {"enu", "a", "ab", ""}) ASSERT_GE(Set(map, key, "v"), 0);
    ASSERT_NE(SzVLIBSzHashRemove(map.get(), "ab"), nullptr);

    std::unique_ptr<SzList, ListDeleter> list(PslVLIBSzListAlloc(0));
    SzList *raw = list.release();
    EXPECT_EQ(VLIBSzHashEnumKey(map.get(), &raw), 3);
    list.reset(raw);
    ASSERT_EQ(list->nItem, 3);
    EXPECT_STREQ(SzVLIBSzListGet(list.get(), 0), "");
    EXPECT_STREQ(SzVLIBSzListGet(list.get(), 1), "a");
    EXPECT_STREQ(SzVLIBSzListGet(list.get(), 2), "enu");
    EXPECT_EQ(VLIBSzHashEnumKey(map.get(), nullptr), 3);
    EXPECT_EQ(VLIBSzHashEnumKey(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);

    const SzHash *block = map.get();
    ASSERT_EQ(VLIBSzHashReset(map.get()), 0);
    EXPECT_EQ(map.get(), block);
    EXPECT_EQ(map->nEntry, 0);
    EXPECT_EQ(map->cbFree, map->cbStr);
    EXPECT_EQ(map->pNext, StringAreaStart(map.get()));
    for (int i = 0; i < map->nBucket; ++i) {
        EXPECT_EQ(SzVLIBSzHashBucketKey(map.get(), i), nullptr);
        EXPECT_EQ(SzVLIBSzHashBucketValue(map.get(), i), nullptr); // tombstones too
    }
    EXPECT_EQ(VLIBSzHashEnumKey(map.get(), nullptr), 0);
    EXPECT_EQ(Get(map, "enu"), "<absent>");
    EXPECT_EQ(Set(map, "a", "again"), 2);
    EXPECT_EQ(Get(map, "a"), "again");
}

TEST(SzHash, TenThousandKeysStayRetrievableAcrossRebuilds) {
    Hash map = NewMap();
    for (int i = 0; i < 10000; ++i)
        ASSERT_GE(Set(map, "key" + std::to_string(i), "value" + std::to_string(i * 7)), 0) << i;
    EXPECT_EQ(map->nEntry, 10000);
    // 31 -> 119 -> 471 -> 1879 -> 7511 -> 30039
    EXPECT_EQ(map->nBucket, 30039);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(Get(map, "key" + std::to_string(i)), "value" + std::to_string(i * 7));

    for (int i = 0; i < 10000; i += 2) ASSERT_NE(SzVLIBSzHashRemove(map.get(), ("key" + std::to_string(i)).c_str()), nullptr);
    EXPECT_EQ(map->nEntry, 5000);
    EXPECT_EQ(VLIBSzHashEnumKey(map.get(), nullptr), 5000);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(Get(map, "key" + std::to_string(i)), i % 2 ? "value" + std::to_string(i * 7) : "<absent>");
}

TEST(SzHash, RefusesMissingArguments) {
    Hash map = NewMap();
    SzHash *raw = map.get();
    SzHash *none = nullptr;
    struct Case {
        SzHash **ppsh;
        const char *key;
        const char *value;
    } cases[] = {{nullptr, "k", "v"}, {&none, "k", "v"}, {&raw, nullptr, "v"}, {&raw, "k", nullptr}};
    for (const Case &c : cases) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBSzHashSetValue(c.ppsh, c.key, c.value), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_STREQ(VLIBErrGetFile(), "hash_allocator");
    }
    EXPECT_EQ(raw, map.get());
    EXPECT_EQ(map->nEntry, 0);
    EXPECT_EQ(SzVLIBSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(SzVLIBSzHashGetValue(map.get(), nullptr), nullptr);
    EXPECT_EQ(SzVLIBSzHashRemove(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBSzHashReset(nullptr), -1);
    EXPECT_EQ(SzVLIBSzHashBucketKey(map.get(), 31), nullptr);
    EXPECT_EQ(SzVLIBSzHashBucketValue(map.get(), -1), nullptr);
}

TEST(SzHash, GrowthBeyondThirtyTwoBitSizesFailsAndKeepsTheMap) {
    // A string area just under 2 GiB: the first block fits the 32-bit size
    // fields, the one with 119 buckets would not. The pages stay untouched.
    const int cbStr = INT_MAX - static_cast<int>(offsetof(SzHash, rgBucket) + 31 * sizeof(SzHashBucket)) - 16;
    Hash map(PslVLIBSzHashAlloc(cbStr));
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 24; ++i) ASSERT_GE(Set(map, "key" + std::to_string(i), "v"), 0);

    SzHash *before = map.get();
    EXPECT_EQ(Set(map, "key24", "v"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(map.get(), before);
    EXPECT_EQ(map->nBucket, 31);
    EXPECT_EQ(map->nEntry, 24);
    EXPECT_EQ(Get(map, "key24"), "<absent>");
    for (int i = 0; i < 24; ++i) EXPECT_EQ(Get(map, "key" + std::to_string(i)), "v");
}

} // namespace
