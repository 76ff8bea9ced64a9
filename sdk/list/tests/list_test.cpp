// String lists: layout, insertion, growth, replacement, removal, search and
// the stored form.
#include "allocation_limit.h"
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using boardtest::AllocationLimit;
using boardtest::kSanitized;

// Owns a list; frees it at the end of the test.
struct List {
    // Tests pass &list.p wherever a call may replace the block, so the destructor frees the latest
    // one.
    SzList *p = nullptr;
    // A size of 0 yields the 512-byte minimum list, as the first test checks.
    explicit List(int cb = 0) : p(PslVLIBSzListAlloc(cb)) {}
    // Takes over a block made elsewhere, such as by VEXAListDBUnpack; it may be null.
    explicit List(SzList *adopted) : p(adopted) {}
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() { VLIBSzListFree(p); }
    SzList *operator->() const { return p; }
};

// Reads every item through the public getter. A null result shows as "<null>", so a refused read
// fails the comparison visibly.
std::vector<std::string> Items(const SzList *psl) {
    std::vector<std::string> items;
    for (int i = 0; i < psl->nItem; ++i) {
        const char *text = SzVLIBSzListGet(psl, i);
        items.push_back(text ? text : "<null>");
    }
    return items;
}

using Texts = std::vector<std::string>;

// The layout rules every list keeps after every operation.
void ExpectConsistent(const SzList *psl) {
    SCOPED_TRACE("list consistency");
    const auto *base = reinterpret_cast<const char *>(psl);
    // ASSERT returns from this helper early, because the checks below read the block by cbAlloc
    // and nItem.
    ASSERT_GE(psl->cbAlloc, SZLIST_MIN_ALLOC);
    ASSERT_GE(psl->nItem, 0);
    // The last byte is the shared empty text.
    EXPECT_EQ(psl->pszEmpty, uint32_t(psl->cbAlloc - 1));
    EXPECT_EQ(base[psl->cbAlloc - 1], '\0');
    EXPECT_LE(psl->pszLow, uint32_t(psl->cbAlloc));
    // Free space is exactly the gap between the slot array and the lowest text, so dead texts
    // above pszLow never count as free.
    EXPECT_EQ(psl->cbFree, int64_t(psl->pszLow) - SZLIST_HEADER_SIZE - 4 * int64_t(psl->nItem));
    EXPECT_GE(psl->cbFree, 0);
    for (int i = 0; i < psl->nItem; ++i) {
        const uint32_t offset = psl->pszItem[i];
        // Each slot is either a gap or points into the text area between pszLow and the block end.
        EXPECT_TRUE(offset == psl->pszEmpty || (offset >= psl->pszLow && offset < uint32_t(psl->cbAlloc)))
            << "item " << i << " at " << offset;
    }
}

void ExpectError(int code, const char *module) {
    // Both the code and the module name recorded with it (each file's VEXA_MODULE) must match.
    EXPECT_EQ(VLIBErrGet(), code);
    EXPECT_STREQ(VLIBErrGetFile(), module);
}

TEST(ListAlloc, SizesBelowTheMinimumBecomeAnEmpty512ByteList) {
    // Negative sizes, INT_MIN included, and every size below 512 get the minimum.
    for (int size : {0, -1, INT_MIN, 100, 511, 512, 1000}) {
        SCOPED_TRACE(size);
        List list(size);
        ASSERT_NE(list.p, nullptr);
        const int cb = size < 512 ? 512 : size;
        EXPECT_EQ(list->cbAlloc, cb);
        EXPECT_EQ(list->nItem, 0);
        // 24 bytes of header, with no slots and no texts yet.
        EXPECT_EQ(list->cbFree, cb - 24);
        EXPECT_EQ(list->nSortType, SZLIST_SORT_NONE);
        EXPECT_EQ(list->pszLow, uint32_t(cb));
        ExpectConsistent(list.p);
    }
    VLIBSzListFree(nullptr);
}

TEST(ListInsert, PlacesTextsFromTheBlockEndDownAndCountsEveryByte) {
    List list;
    ASSERT_EQ(VLIBSzListPush(&list.p, "abc"), 0);
    // The first text ends on the last byte, which is also the empty text.
    EXPECT_EQ(list->pszItem[0], 512u - 4);
    EXPECT_EQ(list->pszLow, 512u - 4);
    // 4 text bytes for "abc" plus its 4-byte slot, taken from the 488 free bytes.
    EXPECT_EQ(list->cbFree, 488 - 4 - 4);
    ASSERT_EQ(VLIBSzListPushFront(&list.p, "front"), 0);
    // Index 1 in a two-item list moves "abc" up to index 2.
    ASSERT_EQ(VLIBSzListInsert(&list.p, 1, "middle"), 1);
    ASSERT_EQ(VLIBSzListPush(&list.p, ""), 3);
    EXPECT_EQ(Items(list.p), (Texts{"front", "middle", "abc", ""}));
    // Text bytes are 4 + 6 + 7 + 1 = 18, plus four slots. The pushed empty text gets its own byte
    // rather than the shared one.
    EXPECT_EQ(list->cbFree, 488 - (4 + 6 + 7 + 1) - 4 * 4);
    ExpectConsistent(list.p);
}

TEST(ListInsert, AnIndexBeyondTheEndFillsTheGapWithEmptyItems) {
    List list;
    ASSERT_EQ(VLIBSzListInsert(&list.p, 3, "x"), 3);
    EXPECT_EQ(list->nItem, 4);
    EXPECT_EQ(Items(list.p), (Texts{"", "", "", "x"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->pszItem[i], list->pszEmpty);
    // Only "x" takes text bytes (2). The three gaps cost only their slots, four slots in all.
    EXPECT_EQ(list->cbFree, 488 - 2 - 4 * 4);
    ExpectConsistent(list.p);

    // Inserting inside the list moves the later items up by one.
    ASSERT_EQ(VLIBSzListInsert(&list.p, 1, "y"), 1);
    // The new item goes in at 1, and the gap that was there moves to 2.
    EXPECT_EQ(Items(list.p), (Texts{"", "y", "", "", "x"}));
    ExpectConsistent(list.p);
}

TEST(ListInsert, SortedListsIgnoreTheIndexAndKeepTheirOrder) {
    List bytes;
    bytes->nSortType = SZLIST_SORT_BYTES;
    // The index 7 is ignored: an empty sorted list puts its first text at 0.
    EXPECT_EQ(VLIBSzListInsert(&bytes.p, 7, "b"), 0);
    EXPECT_EQ(VLIBSzListInsert(&bytes.p, 0, "a"), 0);
    // "c" sorts after "a" and "b", whatever index is given.
    EXPECT_EQ(VLIBSzListInsert(&bytes.p, 0, "c"), 2);
    // PushFront follows the order too, so "d" goes to the end.
    EXPECT_EQ(VLIBSzListPushFront(&bytes.p, "d"), 3);
    EXPECT_EQ(VLIBSzListPush(&bytes.p, "B"), 0); // byte order: upper case first
    EXPECT_EQ(VLIBSzListPush(&bytes.p, "b"), 2); // an equal item: in front of it
    EXPECT_EQ(Items(bytes.p), (Texts{"B", "a", "b", "b", "c", "d"}));
    ExpectConsistent(bytes.p);

    List nocase;
    nocase->nSortType = SZLIST_SORT_NOCASE;
    for (const char *text : {"c", "a", "b"}) ASSERT_GE(VLIBSzListPush(&nocase.p, text), 0);
    EXPECT_EQ(Items(nocase.p), (Texts{"a", "b", "c"}));
    // Ignoring case, "B" equals "b", so it goes in front of it at 1.
    EXPECT_EQ(VLIBSzListPush(&nocase.p, "B"), 1);
    EXPECT_EQ(Items(nocase.p), (Texts{"a", "B", "b", "c"}));
    ExpectConsistent(nocase.p);
}

TEST(ListInsert, AFailedCaseComparisonEndsTheSearchAtTheCurrentLowBound) {
    List list;
    list->nSortType = SZLIST_SORT_NOCASE;
    for (const char *text : {"a", "b", "c"}) ASSERT_GE(VLIBSzListPush(&list.p, text), 0);
    // Not UTF-8: the first comparison (with the middle item) fails.
    EXPECT_EQ(VLIBSzListPush(&list.p, "\xff"), 0);
    // The search over three items starts at middle 1, and its failed comparison returns low bound
    // 0 at once.
    EXPECT_EQ(Items(list.p), (Texts{"\xff", "a", "b", "c"}));
    ExpectConsistent(list.p);
}

TEST(ListInsert, GrowsByDoublingOnlyWhenTheFreeSpaceIsTooSmall) {
    List list;
    // 40 texts of 7 characters take 40 x (8 + 4) = 480 of the 488 free bytes.
    for (int i = 0; i < 40; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "item%03d", i);
        ASSERT_EQ(VLIBSzListPush(&list.p, text), i);
    }
    // 488 - 480 leaves exactly 8 free bytes.
    ASSERT_EQ(list->cbFree, 8);
    SzList *before = list.p;
    // Exactly 8 bytes needed: still fits.
    ASSERT_EQ(VLIBSzListPush(&list.p, "abc"), 40);
    EXPECT_EQ(list.p, before);
    EXPECT_EQ(list->cbFree, 0);
    EXPECT_EQ(list->cbAlloc, 512);

    // "x" needs 2 + 4 bytes with none free, so the block doubles once to 1024.
    ASSERT_EQ(VLIBSzListInsert(&list.p, 0, "x"), 0);
    EXPECT_NE(list.p, before);
    EXPECT_EQ(list->cbAlloc, 1024);
    // 42 slots plus texts of 40 x 8 bytes, 4 for "abc" and 2 for "x". The expansion copies each
    // live text once.
    EXPECT_EQ(list->cbFree, 1024 - 24 - 42 * 4 - (40 * 8 + 4 + 2));
    EXPECT_EQ(SzVLIBSzListGet(list.p, 1), std::string("item000"));
    EXPECT_EQ(SzVLIBSzListGet(list.p, 40), std::string("item039"));
    EXPECT_EQ(SzVLIBSzListGet(list.p, 41), std::string("abc"));
    ExpectConsistent(list.p);

    // One insertion may need several doublings.
    const std::string big(3000, 'z');
    // 3001 text bytes plus a slot need 3005. At 1024 there are 506 free and at 2048 only 1530, so
    // a second doubling to 4096 gives 3578.
    ASSERT_EQ(VLIBSzListPush(&list.p, big.c_str()), 42);
    EXPECT_EQ(list->cbAlloc, 4096);
    EXPECT_EQ(SzVLIBSzListGet(list.p, 42), big);
    ExpectConsistent(list.p);
}

TEST(ListInsert, ATextTakenFromTheSameListSurvivesTheGrowth) {
    List list;
    const std::string long1(200, 'a');
    const std::string long2(200, 'b');
    ASSERT_EQ(VLIBSzListPush(&list.p, long1.c_str()), 0);
    ASSERT_EQ(VLIBSzListPush(&list.p, long2.c_str()), 1);
    SzList *before = list.p;
    // After two 201-byte texts 78 bytes are free, less than the 205 needed. The argument points
    // into the block that growth frees, so it must be copied first.
    ASSERT_EQ(VLIBSzListPush(&list.p, SzVLIBSzListGet(list.p, 0)), 2);
    EXPECT_NE(list.p, before);
    EXPECT_EQ(Items(list.p), (Texts{long1, long2, long1}));
    ExpectConsistent(list.p);
}

TEST(ListInsert, RefusesBadArgumentsAndSizesNoListCanHold) {
    List list;
    ASSERT_EQ(VLIBSzListPush(&list.p, "keep"), 0);
    SzList *none = nullptr;
    struct Case {
        SzList **ppsl;
        int index;
        const char *text;
        int code;
    } cases[] = {
        {nullptr, 0, "x", ERR_BAD_PARAMETERS},
        {&none, 0, "x", ERR_BAD_PARAMETERS},
        {&list.p, 0, nullptr, ERR_BAD_PARAMETERS},
        {&list.p, -1, "x", ERR_BAD_PARAMETERS},
        // 4 bytes per gap slot: more than a 32-bit block size can hold.
        {&list.p, INT_MAX, "x", ERR_OUT_OF_MEMORY},
    };
    for (const auto &c : cases) {
        // Cleared before each call, so a code left by an earlier case cannot pass.
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBSzListInsert(c.ppsl, c.index, c.text), -1);
        ExpectError(c.code, "list_insert");
    }
    VLIBErrSetCode(0);
    // Three refusals run in a row, and only the error left by the last one is checked.
    EXPECT_EQ(VLIBSzListPush(nullptr, "x"), -1);
    EXPECT_EQ(VLIBSzListPush(&none, "x"), -1);
    EXPECT_EQ(VLIBSzListPushFront(&list.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // None of the refused calls changed the list or its block.
    EXPECT_EQ(Items(list.p), (Texts{"keep"}));
    EXPECT_EQ(list->cbAlloc, 512);
    ExpectConsistent(list.p);
}

TEST(ListInsert, AFailedExpansionKeepsTheLastGoodBlockUnchanged) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator does not fail softly";
    // A 64 MiB list, so the next doubling asks for 128 MiB at once.
    List list(64 << 20);
    ASSERT_NE(list.p, nullptr);
    ASSERT_EQ(VLIBSzListPush(&list.p, "first"), 0);
    SzList *before = list.p;
    const int32_t cbFree = list->cbFree;
    const uint32_t low = list->pszLow;
    int result = 0;
    {
        AllocationLimit limit(16 << 20);
        SKIP_IF_LIMIT_UNENFORCED(limit);
        ASSERT_TRUE(limit.active());
        VLIBErrSetCode(0);
        // 20 million gap slots need 80 MB: the 128 MB block cannot be had.
        result = VLIBSzListInsert(&list.p, 20'000'000, "x");
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OUT_OF_MEMORY);
    // Nothing is written before GrowFor succeeds, and GrowFor leaves *ppsl at the last good block,
    // so every field is as before.
    EXPECT_EQ(list.p, before);
    EXPECT_EQ(list->nItem, 1);
    EXPECT_EQ(list->cbFree, cbFree);
    EXPECT_EQ(list->pszLow, low);
    EXPECT_EQ(Items(list.p), (Texts{"first"}));
}

TEST(ListExpand, CopiesLiveTextsOnlyAndKeepsGapsAsGaps) {
    List list;
    list->nSortType = SZLIST_SORT_NONE;
    ASSERT_EQ(VLIBSzListPush(&list.p, "dropped"), 0);
    // Inserting at 2 into a one-item list leaves item 1 as a gap.
    ASSERT_EQ(VLIBSzListInsert(&list.p, 2, "two"), 2); // item 1 is a gap
    // The 29-byte text does not fit over "two", so it takes new bytes and "two" becomes dead.
    ASSERT_EQ(VLIBSzListSet(&list.p, 2, "replaced by something longer"), 2);
    // Removing item 0 leaves "dropped" dead as well, and the gap moves to 0.
    ASSERT_NE(SzVLIBSzListPopFront(list.p), nullptr);
    ASSERT_EQ(Items(list.p), (Texts{"", "replaced by something longer"}));

    // The expansion frees the old block on success, so list.p takes the result at once.
    SzList *grown = PslVLIBSzListExpand(list.p);
    ASSERT_NE(grown, nullptr);
    list.p = grown;
    EXPECT_EQ(list->cbAlloc, 1024);
    EXPECT_EQ(list->nSortType, SZLIST_SORT_NONE);
    // The gap is pointed at the new block's last byte, 1023, and is not copied as text.
    EXPECT_EQ(list->pszItem[0], list->pszEmpty);
    EXPECT_EQ(Items(list.p), (Texts{"", "replaced by something longer"}));
    // Only the live text and the two slots are in use.
    EXPECT_EQ(list->cbFree, 1024 - 24 - 8 - 29);
    ExpectConsistent(list.p);

    // A sort kind set by hand is carried to the new block as well.
    list->nSortType = SZLIST_SORT_NOCASE;
    list.p = PslVLIBSzListExpand(list.p);
    ASSERT_NE(list.p, nullptr);
    EXPECT_EQ(list->nSortType, SZLIST_SORT_NOCASE);

    VLIBErrSetCode(0);
    EXPECT_EQ(PslVLIBSzListExpand(nullptr), nullptr);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST(ListGet, RefusesANullListAndIndexesOutsideTheItems) {
    List list;
    ASSERT_EQ(VLIBSzListPush(&list.p, "only"), 0);
    EXPECT_STREQ(SzVLIBSzListGet(list.p, 0), "only");
    // Both bounds are checked: negative, one past the last item, and the int extremes.
    struct Case {
        const SzList *psl;
        int index;
    } cases[] = {{nullptr, 0}, {list.p, -1}, {list.p, 1}, {list.p, INT_MAX}, {list.p, INT_MIN}};
    for (const auto &c : cases) {
        VLIBErrSetCode(0);
        EXPECT_EQ(SzVLIBSzListGet(c.psl, c.index), nullptr);
        ExpectError(ERR_BAD_PARAMETERS, "list_get");
    }
}

TEST(ListSet, OverwritesInPlaceWhenTheTextFitsAndBelowTheTextsOtherwise) {
    List list;
    for (const char *text : {"zero", "one", "two"}) ASSERT_GE(VLIBSzListPush(&list.p, text), 0);
    const uint32_t low = list->pszLow;
    const int32_t cbFree = list->cbFree;
    const uint32_t slot = list->pszItem[1];

    // "ONE" has the same 4 bytes as "one", so it is written over them and the slot, pszLow and
    // cbFree stay.
    EXPECT_EQ(VLIBSzListSet(&list.p, 1, "ONE"), 1);
    EXPECT_EQ(list->pszItem[1], slot);
    EXPECT_EQ(list->pszLow, low);
    EXPECT_EQ(list->cbFree, cbFree);
    // A shorter text also fits in place, and the unused byte after "1" stays dead.
    EXPECT_EQ(VLIBSzListSet(&list.p, 1, "1"), 1);
    EXPECT_EQ(list->pszItem[1], slot);

    // Longer than the old text: new bytes; the old ones stay unused.
    EXPECT_EQ(VLIBSzListSet(&list.p, 1, "eleven"), 1);
    // The fit is judged by the stored text's length, now "1" at 2 bytes, so the 7 bytes of
    // "eleven" go just below pszLow.
    EXPECT_EQ(list->pszItem[1], low - 7);
    EXPECT_EQ(list->cbFree, cbFree - 7);
    EXPECT_EQ(Items(list.p), (Texts{"zero", "eleven", "two"}));
    ExpectConsistent(list.p);

    // A gap item gets its own bytes.
    ASSERT_EQ(VLIBSzListInsert(&list.p, 4, "four"), 4);
    // A gap has only the 1-byte shared empty text, so "three" is placed in new bytes.
    EXPECT_EQ(VLIBSzListSet(&list.p, 3, "three"), 3);
    EXPECT_EQ(Items(list.p), (Texts{"zero", "eleven", "two", "three", "four"}));
    // "" fits over "three" and is written in place.
    EXPECT_EQ(VLIBSzListSet(&list.p, 3, ""), 3);
    EXPECT_EQ(Items(list.p), (Texts{"zero", "eleven", "two", "", "four"}));
    ExpectConsistent(list.p);
}

TEST(ListSet, GrowsTheListAndReadsATextOfTheSameListSafely) {
    List list;
    const std::string longText(300, 'L');
    ASSERT_EQ(VLIBSzListPush(&list.p, "s"), 0);
    ASSERT_EQ(VLIBSzListPush(&list.p, longText.c_str()), 1);
    SzList *before = list.p;
    // Item 1 has 301 bytes and only 177 are free, so the argument is copied out before the block
    // doubles to 1024.
    ASSERT_EQ(VLIBSzListSet(&list.p, 0, SzVLIBSzListGet(list.p, 1)), 0);
    EXPECT_NE(list.p, before);
    EXPECT_EQ(list->cbAlloc, 1024);
    EXPECT_EQ(Items(list.p), (Texts{longText, longText}));
    ExpectConsistent(list.p);

    // The tail of an item copied over that item itself.
    ASSERT_EQ(VLIBSzListPush(&list.p, "abcdef"), 2);
    // The 4 bytes of "def" fit in the 7 of "abcdef", so the overlapping copy stays in place.
    ASSERT_EQ(VLIBSzListSet(&list.p, 2, SzVLIBSzListGet(list.p, 2) + 3), 2);
    EXPECT_STREQ(SzVLIBSzListGet(list.p, 2), "def");
}

TEST(ListSet, SortedListsMoveTheItemToItsNewPlace) {
    List bytes;
    bytes->nSortType = SZLIST_SORT_BYTES;
    for (const char *text : {"b", "d", "f", "h"}) ASSERT_GE(VLIBSzListPush(&bytes.p, text), 0);
    // "g" is written over "b", then item 0 is taken out. Among "d", "f" and "h" the search places
    // it at 2, which is the index returned.
    EXPECT_EQ(VLIBSzListSet(&bytes.p, 0, "g"), 2);
    EXPECT_EQ(Items(bytes.p), (Texts{"d", "f", "g", "h"}));
    // Longer than "h", so it takes new bytes and is then moved to 0.
    EXPECT_EQ(VLIBSzListSet(&bytes.p, 3, "a long first"), 0);
    EXPECT_EQ(Items(bytes.p), (Texts{"a long first", "d", "f", "g"}));
    // Already in order, so the item returns to 1.
    EXPECT_EQ(VLIBSzListSet(&bytes.p, 1, "e"), 1);
    EXPECT_EQ(Items(bytes.p), (Texts{"a long first", "e", "f", "g"}));
    ExpectConsistent(bytes.p);

    List nocase;
    nocase->nSortType = SZLIST_SORT_NOCASE;
    for (const char *text : {"apple", "Banana", "cherry"}) ASSERT_GE(VLIBSzListPush(&nocase.p, text), 0);
    // Ignoring case, "bzz" sorts after "banana" and before "cherry", so the result is 1.
    EXPECT_EQ(VLIBSzListSet(&nocase.p, 0, "BZZ"), 1);
    EXPECT_EQ(Items(nocase.p), (Texts{"Banana", "BZZ", "cherry"}));
}

TEST(ListSet, RefusesBadArguments) {
    List list;
    ASSERT_EQ(VLIBSzListPush(&list.p, "a"), 0);
    SzList *none = nullptr;
    struct Case {
        SzList **ppsl;
        int index;
        const char *text;
    } cases[] = {{nullptr, 0, "x"}, {&none, 0, "x"}, {&list.p, 0, nullptr}, {&list.p, -1, "x"}, {&list.p, 1, "x"}};
    for (const auto &c : cases) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VLIBSzListSet(c.ppsl, c.index, c.text), -1);
        ExpectError(ERR_BAD_PARAMETERS, "list_set");
    }
    EXPECT_EQ(Items(list.p), (Texts{"a"}));
}

TEST(ListRemove, GivesBackOnlyTheSlotAndReturnsTheTextStillInTheBlock) {
    List list;
    for (const char *text : {"a", "bb", "ccc", "dddd"}) ASSERT_GE(VLIBSzListPush(&list.p, text), 0);
    const uint32_t low = list->pszLow;
    const int32_t cbFree = list->cbFree;

    EXPECT_STREQ(SzVLIBSzListRemove(list.p, 1), "bb");
    // Only the 4-byte slot comes back; the text bytes stay in use.
    EXPECT_EQ(list->cbFree, cbFree + 4);
    // pszLow does not move, which is why the returned "bb" is still readable.
    EXPECT_EQ(list->pszLow, low);
    EXPECT_EQ(Items(list.p), (Texts{"a", "ccc", "dddd"}));
    EXPECT_STREQ(SzVLIBSzListPop(list.p), "dddd");
    EXPECT_STREQ(SzVLIBSzListPopFront(list.p), "a");
    EXPECT_EQ(Items(list.p), (Texts{"ccc"}));
    // Three removals give back 12 bytes.
    EXPECT_EQ(list->cbFree, cbFree + 12);
    ExpectConsistent(list.p);
    // This removes the last item; the list is empty from here on.
    EXPECT_STREQ(SzVLIBSzListPop(list.p), "ccc");

    // Nothing left to remove.
    for (const auto &remove : std::vector<std::function<const char *()>>{
             [&] { return SzVLIBSzListRemove(list.p, 0); },
             [&] { return SzVLIBSzListPop(list.p); },
             [&] { return SzVLIBSzListPopFront(list.p); },
             [&] { return SzVLIBSzListRemove(nullptr, 0); },
             [&] { return SzVLIBSzListPop(nullptr); },
         }) {
        // Every removal from the empty list or from a null list is refused. Pop on a null list
        // passes -1 on to Remove.
        VLIBErrSetCode(0);
        EXPECT_EQ(remove(), nullptr);
        ExpectError(ERR_BAD_PARAMETERS, "list_remove");
    }
    ASSERT_EQ(VLIBSzListPush(&list.p, "x"), 0);
    // Index 1 in a one-item list is refused, and so is -1.
    EXPECT_EQ(SzVLIBSzListRemove(list.p, 1), nullptr);
    EXPECT_EQ(SzVLIBSzListRemove(list.p, -1), nullptr);
}

TEST(ListReset, EmptiesTheListAndFreesEveryTextByte) {
    List list;
    list->nSortType = SZLIST_SORT_BYTES;
    for (const char *text : {"a", "b", "c"}) ASSERT_GE(VLIBSzListPush(&list.p, text), 0);
    ASSERT_EQ(VLIBSzListReset(list.p), 0);
    EXPECT_EQ(list->nItem, 0);
    // Every text byte is free again: 488, with pszLow at the block end.
    EXPECT_EQ(list->cbFree, 488);
    EXPECT_EQ(list->pszLow, 512u);
    // The sort kind survives the reset.
    EXPECT_EQ(list->nSortType, SZLIST_SORT_BYTES);
    ExpectConsistent(list.p);
    ASSERT_EQ(VLIBSzListPush(&list.p, "again"), 0);
    EXPECT_EQ(Items(list.p), (Texts{"again"}));

    VLIBErrSetCode(0);
    EXPECT_EQ(VLIBSzListReset(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST(ListFind, SearchesEachSortKindItsOwnWayAndRefusesTheOther) {
    List plain;
    // Inserting at 1 into an empty list leaves item 0 a gap, which the finders are expected to
    // skip.
    ASSERT_EQ(VLIBSzListInsert(&plain.p, 1, "Beta"), 1); // item 0 is a gap
    ASSERT_EQ(VLIBSzListPush(&plain.p, "alpha"), 2);
    ASSERT_EQ(VLIBSzListPush(&plain.p, "beta"), 3);
    ASSERT_EQ(VLIBSzListPush(&plain.p, ""), 4);

    List bytes;
    bytes->nSortType = SZLIST_SORT_BYTES;
    List nocase;
    nocase->nSortType = SZLIST_SORT_NOCASE;
    for (const char *text : {"delta", "alpha", "Charlie", "bravo", "echo"}) {
        ASSERT_GE(VLIBSzListPush(&bytes.p, text), 0);
        ASSERT_GE(VLIBSzListPush(&nocase.p, text), 0);
    }
    ASSERT_EQ(Items(bytes.p), (Texts{"Charlie", "alpha", "bravo", "delta", "echo"}));
    ASSERT_EQ(Items(nocase.p), (Texts{"alpha", "bravo", "Charlie", "delta", "echo"}));

    // plain is unsorted. CaseFind is expected to find "Beta" at 1 before "beta" at 3, and "" is
    // expected at 4 because the gap at 0 is skipped. Find refuses the caseless list because byte
    // comparison cannot follow its order, and CaseFind is expected to refuse the byte-sorted one.
    struct Case {
        const SzList *psl;
        const char *text;
        int find;     // VLIBSzListFind
        int caseFind; // VLIBSzListCaseFind
    } cases[] = {
        {plain.p, "beta", 3, 1},
        {plain.p, "BETA", -1, 1},
        {plain.p, "alpha", 2, 2},
        {plain.p, "", 4, 4}, // gap items are skipped
        {plain.p, "gamma", -1, -1},
        {bytes.p, "bravo", 2, -2},
        {bytes.p, "Charlie", 0, -2},
        {bytes.p, "charlie", -1, -2},
        {bytes.p, "zulu", -1, -2},
        {nocase.p, "CHARLIE", -2, 2},
        {nocase.p, "Echo", -2, 4},
        {nocase.p, "foxtrot", -2, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (int caseless = 0; caseless < 2; ++caseless) {
            const int expected = caseless ? c.caseFind : c.find;
            VLIBErrSetCode(0);
            const int result = caseless ? VLIBSzListCaseFind(c.psl, c.text) : VLIBSzListFind(c.psl, c.text);
            if (expected == -2) { // refused for this sort kind
                EXPECT_EQ(result, -1);
                ExpectError(ERR_BAD_PARAMETERS, caseless ? "list_case_find" : "list_find");
            } else {
                EXPECT_EQ(result, expected);
                EXPECT_EQ(VLIBErrGet(), 0); // absence is not an error
            }
        }
    }
    for (int caseless = 0; caseless < 2; ++caseless) {
        // Both finders share one signature, so either one can be called through the same pointer.
        auto find = caseless ? VLIBSzListCaseFind : VLIBSzListFind;
        VLIBErrSetCode(0);
        EXPECT_EQ(find(nullptr, "x"), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
        VLIBErrSetCode(0);
        EXPECT_EQ(find(plain.p, nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    }
}

// The stored form of a list holding "ab" and "c": every field big-endian.
std::vector<unsigned char> StoredAbC() {
    // 512 bytes, zero everywhere except the header, the slots and the texts.
    std::vector<unsigned char> bytes(512, 0);
    const unsigned char header[] = {
        0x00, 0x00, 0x02, 0x00, // cbAlloc 512
        0x00, 0x00, 0x00, 0x02, // nItem 2
        0x00, 0x00, 0x01, 0xDB, // cbFree 488 - 8 - 5 = 475
        0x00, 0x00, 0x00, 0x01, // nSortType 1
        0x00, 0x00, 0x01, 0xFB, // pszLow 507
        0x00, 0x00, 0x01, 0xFF, // pszEmpty 511
        0x00, 0x00, 0x01, 0xFD, // "ab" at 509
        0x00, 0x00, 0x01, 0xFB, // "c" at 507
    };
    std::memcpy(bytes.data(), header, sizeof header);
    // "c" sits at 507 with its terminator. "ab" starts at 509, and its terminator at 511 is also
    // the shared empty text.
    std::memcpy(bytes.data() + 507, "c\0ab", 5);
    return bytes;
}

TEST(ListDBPack, StoresTheBlockWithEveryFieldBigEndian) {
    List list;
    list->nSortType = SZLIST_SORT_BYTES;
    ASSERT_EQ(VLIBSzListPush(&list.p, "ab"), 0);
    ASSERT_EQ(VLIBSzListPush(&list.p, "c"), 1);
    // The size must be the list's own cbAlloc.
    void *stored = VEXAListDBPack(list.p, list->cbAlloc);
    ASSERT_NE(stored, nullptr);
    const auto *bytes = static_cast<const unsigned char *>(stored);
    // All 512 bytes are compared, so the free space must come out as zeros too.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 512), StoredAbC());
    // The list itself is untouched.
    EXPECT_EQ(Items(list.p), (Texts{"ab", "c"}));
    // The stored copy is released with free().
    std::free(stored);
}

// The slots a list gives back (removal, pop, reset) hold no offset any
// more: a stored list has the same bytes on every host, whatever byte
// order its offsets had in memory.
TEST(ListDBPack, StoresNoOffsetInTheSlotsGivenBack) {
    struct Case {
        const char *name;
        std::function<void(SzList *)> change;
        // The slot count before the change. The slots from nItem up to this count are the ones
        // given back.
        int slotsBefore;
    } cases[] = {
        {"remove", [](SzList *psl) { SzVLIBSzListRemove(psl, 1); }, 4},
        {"pop", [](SzList *psl) { SzVLIBSzListPop(psl); }, 4},
        {"pop front", [](SzList *psl) { SzVLIBSzListPopFront(psl); }, 4},
        {"reset", [](SzList *psl) { VLIBSzListReset(psl); }, 4},
    };
    for (const auto &c : cases) {
        List list;
        for (const char *text : {"alpha", "beta", "gamma", "delta"}) ASSERT_GE(VLIBSzListPush(&list.p, text), 0);
        c.change(list.p);
        auto *stored = static_cast<unsigned char *>(VEXAListDBPack(list.p, list->cbAlloc));
        ASSERT_NE(stored, nullptr);
        // Each of the 4 bytes of every slot given back must be zero in the stored form.
        for (int slot = list->nItem; slot < c.slotsBefore; ++slot)
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(stored[SZLIST_HEADER_SIZE + 4 * slot + b], 0) << c.name << ": slot " << slot << " byte " << b;
        std::free(stored);
    }
}

TEST(ListDBPack, RefusesANullListAndASizeThatIsNotTheList) {
    List list;
    // Any size other than 512, the list's cbAlloc, is refused, larger sizes included.
    for (int size : {0, -1, 511, 513, 1024}) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VEXAListDBPack(list.p, size), nullptr) << size;
        ExpectError(ERR_BAD_PARAMETERS, "list_db_pack");
    }
    VLIBErrSetCode(0);
    EXPECT_EQ(VEXAListDBPack(nullptr, 512), nullptr);
    ExpectError(ERR_BAD_PARAMETERS, "list_db_pack");
}

TEST(ListDBUnpack, RestoresAListThatWorksLikeTheOriginal) {
    const std::vector<unsigned char> stored = StoredAbC();
    // The unpacked block is owned by list from here on.
    List list(VEXAListDBUnpack(stored.data(), int(stored.size())));
    ASSERT_NE(list.p, nullptr);
    EXPECT_EQ(list->cbAlloc, 512);
    EXPECT_EQ(list->nSortType, SZLIST_SORT_BYTES);
    EXPECT_EQ(Items(list.p), (Texts{"ab", "c"}));
    ExpectConsistent(list.p);
    // "b" sorts between "ab" and "c", so the restored list keeps working as a sorted one.
    EXPECT_EQ(VLIBSzListPush(&list.p, "b"), 1);
    EXPECT_EQ(Items(list.p), (Texts{"ab", "b", "c"}));

    // Packing and unpacking a grown list with gaps and dead texts.
    ASSERT_EQ(VLIBSzListReset(list.p), 0);
    list->nSortType = SZLIST_SORT_NONE;
    // 100 texts use 290 bytes and 400 slot bytes, more than the 488 free, so the block grows.
    for (int i = 0; i < 100; ++i) ASSERT_GE(VLIBSzListPush(&list.p, std::to_string(i).c_str()), 0);
    // Index 110 in a 100-item list adds 10 gaps and the item.
    ASSERT_EQ(VLIBSzListInsert(&list.p, 110, "end"), 110);
    // This leaves a dead text and a cleared slot behind.
    ASSERT_NE(SzVLIBSzListRemove(list.p, 5), nullptr);
    const Texts before = Items(list.p);
    void *packed = VEXAListDBPack(list.p, list->cbAlloc);
    ASSERT_NE(packed, nullptr);
    SzList *copy = VEXAListDBUnpack(packed, list->cbAlloc);
    ASSERT_NE(copy, nullptr);
    // The round trip is byte-exact, dead texts and cleared slots included.
    EXPECT_EQ(std::memcmp(copy, list.p, size_t(list->cbAlloc)), 0);
    EXPECT_EQ(Items(copy), before);
    VLIBSzListFree(copy);
    std::free(packed);
}

void PutBE(std::vector<unsigned char> &bytes, size_t at, uint32_t value) {
    // Fields of the stored form are big-endian, whatever byte order the host uses.
    const uint32_t be = htobe32(value);
    std::memcpy(bytes.data() + at, &be, 4);
}

TEST(ListDBUnpack, RejectsEveryCorruptStoredList) {
    // Base: the "ab", "c" list; offsets of fields in the stored form.
    enum : size_t { kAlloc = 0, kCount = 4, kFree = 8, kSort = 12, kLow = 16, kEmpty = 20, kSlot0 = 24, kSlot1 = 28 };
    // Each case changes one thing. For example, cbFree 476 differs from the 475 that pszLow 507
    // implies. pszLow 28 with cbFree -4 keeps 28 - 24 - 8 equal to cbFree while pszLow lies among
    // the slots.
    struct Case {
        const char *what;
        std::function<void(std::vector<unsigned char> &)> corrupt;
    } cases[] = {
        {"cbAlloc larger than the bytes", [](std::vector<unsigned char> &b) { PutBE(b, kAlloc, 1024); }},
        {"cbAlloc smaller than the bytes", [](std::vector<unsigned char> &b) { PutBE(b, kAlloc, 511); }},
        {"cbAlloc negative", [](std::vector<unsigned char> &b) { PutBE(b, kAlloc, 0x80000000u); }},
        {"fewer than 512 bytes", [](std::vector<unsigned char> &b) { b.resize(511); PutBE(b, kAlloc, 511); }},
        {"negative item count", [](std::vector<unsigned char> &b) { PutBE(b, kCount, 0xFFFFFFFFu); }},
        {"huge item count", [](std::vector<unsigned char> &b) { PutBE(b, kCount, 0x7FFFFFFFu); }},
        {"slots past the block", [](std::vector<unsigned char> &b) { PutBE(b, kCount, 123); }},
        {"unknown sort kind", [](std::vector<unsigned char> &b) { PutBE(b, kSort, 2); }},
        {"cbFree too large", [](std::vector<unsigned char> &b) { PutBE(b, kFree, 476); }},
        {"cbFree negative", [](std::vector<unsigned char> &b) { PutBE(b, kFree, 0xFFFFFFF0u); }},
        {"pszLow past the block", [](std::vector<unsigned char> &b) { PutBE(b, kLow, 513); }},
        {"pszLow among the slots", [](std::vector<unsigned char> &b) { PutBE(b, kLow, 28); PutBE(b, kFree, 0xFFFFFFFCu); }},
        {"empty text not the last byte", [](std::vector<unsigned char> &b) { PutBE(b, kEmpty, 510); }},
        {"empty text far outside", [](std::vector<unsigned char> &b) { PutBE(b, kEmpty, 0xFFFFFFFFu); }},
        {"last text unterminated", [](std::vector<unsigned char> &b) { b[511] = 'x'; }},
        {"item past the block", [](std::vector<unsigned char> &b) { PutBE(b, kSlot0, 512); }},
        {"item far past the block", [](std::vector<unsigned char> &b) { PutBE(b, kSlot1, 0xFFFFFFF0u); }},
        {"item in the free space", [](std::vector<unsigned char> &b) { PutBE(b, kSlot1, 100); }},
        {"item on the header", [](std::vector<unsigned char> &b) { PutBE(b, kSlot0, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> stored = StoredAbC();
        c.corrupt(stored);
        VLIBErrSetCode(0);
        // An exact-size heap copy lets the sanitizers see any read past it.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[stored.size()]);
        std::memcpy(exact.get(), stored.data(), stored.size());
        // The size given is that of the corrupted bytes, 511 in the short case.
        SzList *psl = VEXAListDBUnpack(exact.get(), int(stored.size()));
        EXPECT_EQ(psl, nullptr);
        ExpectError(ERR_BAD_FORMAT, "list_db_unpack");
        // If a case were accepted, its list is freed here rather than leaked.
        VLIBSzListFree(psl);
    }

    const std::vector<unsigned char> valid = StoredAbC();
    // Non-positive sizes are a parameter error, not a format error.
    for (int size : {0, -512}) {
        VLIBErrSetCode(0);
        EXPECT_EQ(VEXAListDBUnpack(valid.data(), size), nullptr);
        ExpectError(ERR_BAD_PARAMETERS, "list_db_unpack");
    }
    VLIBErrSetCode(0);
    // A null source is a parameter error as well.
    EXPECT_EQ(VEXAListDBUnpack(nullptr, 512), nullptr);
    ExpectError(ERR_BAD_PARAMETERS, "list_db_unpack");
}

} // namespace
