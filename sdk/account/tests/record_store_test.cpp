// The keyed record store: records and duplicates, the cursor walk and its
// skipping of the store's own records, the bookkeeping records, the error
// mapping and the stored string lists.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A fixed path for every test. SetUp and TearDown both unlink it, so each test starts with no file
// at all. OpeningAMissingFileWithoutCreateIsRequiredFileMissing depends on that.
const char *const kPath = "/tmp/record_store_test.db";

// The fixture holds at most one open handle in db_, and TearDown closes it. A test that closes the
// handle itself must set db_ to null so it is not closed twice.
class RecordStore : public ::testing::Test {
protected:
    void SetUp() override { unlink(kPath); }
    void TearDown() override {
        if (db_) VEXABDbClose(db_);
        unlink(kPath);
    }
    // The third argument is the duplicates flag. With 1, several values are kept under one key, as
    // DuplicatesDatabaseKeepsEveryNameButOneInternalValue shows. The handle is also kept in db_
    // for TearDown.
    VEXABDb *Open(int dup) {
        db_ = VEXABDbOpen(kPath, O_RDWR | O_CREAT, dup);
        return db_;
    }
    // Key and value are stored with their terminating NUL, so "ALICE" takes 6 bytes. This lets
    // Walk and EXPECT_STREQ read them back as C strings. ASSERT_EQ inside a void helper only
    // returns from Put, not from the calling test.
    void Put(const std::string &key, const std::string &value) {
        ASSERT_EQ(0, VEXABDbSet(db_, key.c_str(), static_cast<int>(key.size()) + 1, value.c_str(),
                                static_cast<int>(value.size()) + 1));
    }
    // Every record of a walk from the given start: (key, value) texts.
    std::vector<std::pair<std::string, std::string>> Walk(int start, int next, int skip) {
        std::vector<std::pair<std::string, std::string>> records;
        // The same key and value pointers are passed to every VEXABDbCursorGet and freed once
        // after the loop. This is the pattern the first test shows for VEXABDbGet, whose one
        // buffer is reused for a longer record.
        void *key = nullptr, *value = nullptr;
        int cbKey = 0, cbValue = 0;
        EXPECT_EQ(0, VEXABDbCursorSetType(db_, start));
        // A skip of 1 leaves out the store's own "#" records and 0 returns them. Any failing call
        // ends the loop.
        while (VEXABDbCursorGet(db_, skip, &key, &cbKey, &value, &cbValue) == 0) {
            // strnlen is bounded by the returned length, so a record without a terminator cannot
            // be read past its buffer. The text stops at the first NUL.
            records.emplace_back(std::string(static_cast<char *>(key), strnlen(static_cast<char *>(key), cbKey)),
                                 std::string(static_cast<char *>(value), strnlen(static_cast<char *>(value), cbValue)));
            // The next type is set after each record. A backwards walk would otherwise continue
            // with whatever type the last read left on the handle.
            VEXABDbCursorSetType(db_, next);
        }
        // A walk must end on end-of-records. This keeps another error from passing silently as a
        // shorter list.
        EXPECT_EQ(ERR_END_OF_RECORDS, VLIBErrGet());
        std::free(key);
        std::free(value);
        return records;
    }
    VEXABDb *db_ = nullptr;
};

TEST_F(RecordStore, RecordsAreExactBytesAndMissingKeysAreNotFound) {
    // With 0 there are no duplicates, so a second Set on "K" replaces the first value.
    ASSERT_NE(nullptr, Open(0));
    const char value[] = {'a', 'b', 'c'}; // no terminator is added on the way back
    // The key length 2 counts the NUL of "K". The 3-byte value has none.
    ASSERT_EQ(0, VEXABDbSet(db_, "K", 2, value, 3));
    void *buffer = nullptr;
    int cb = 0;
    // buffer starts null and the call fills it. cb is the exact stored length, 3 here.
    ASSERT_EQ(0, VEXABDbGet(db_, "K", 2, &buffer, &cb));
    EXPECT_EQ(3, cb);
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
    // The same buffer pair grows for a longer record.
    const std::string longer(5000, 'x');
    ASSERT_EQ(0, VEXABDbSet(db_, "K", 2, longer.data(), 5000));
    ASSERT_EQ(0, VEXABDbGet(db_, "K", 2, &buffer, &cb));
    EXPECT_EQ(5000, cb);
    EXPECT_EQ(longer, std::string(static_cast<char *>(buffer), 5000));

    // A length of 8 is "missing" plus its NUL. Get and Delete both return -1 and set
    // ERR_NOT_FOUND.
    EXPECT_EQ(-1, VEXABDbGet(db_, "missing", 8, &buffer, &cb));
    EXPECT_EQ(ERR_NOT_FOUND, VLIBErrGet());
    EXPECT_EQ(-1, VEXABDbDelete(db_, "missing", 8));
    EXPECT_EQ(ERR_NOT_FOUND, VLIBErrGet());
    EXPECT_EQ(0, VEXABDbDelete(db_, "K", 2));
    EXPECT_EQ(-1, VEXABDbGet(db_, "K", 2, &buffer, &cb));
    // One free covers the buffer that was reused across all the Get calls.
    std::free(buffer);
}

TEST_F(RecordStore, BadParametersAreRefusedFirst) {
    // An empty path is refused with ERR_BAD_PARAMETERS before any file is opened.
    EXPECT_EQ(nullptr, VEXABDbOpen("", O_RDWR, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
    EXPECT_EQ(nullptr, VEXABDbOpen(nullptr, O_RDWR, 0));
    ASSERT_NE(nullptr, Open(0));
    void *buffer = nullptr;
    int cb = 0;
    // Each call runs when the array is initialised, in order, and only its result is kept.
    const struct {
        int result;
    } cases[] = {
        {VEXABDbGet(nullptr, "K", 2, &buffer, &cb)},
        {VEXABDbGet(db_, nullptr, 2, &buffer, &cb)},
        {VEXABDbGet(db_, "K", 0, &buffer, &cb)},
        {VEXABDbGet(db_, "K", 2, nullptr, &cb)},
        {VEXABDbSet(db_, "K", 2, nullptr, 1)},
        {VEXABDbSet(db_, "K", 2, "v", 0)},
        {VEXABDbCursorSetType(db_, 0)},
        {VEXABDbCursorSetType(db_, 6)},
        {VEXABDbClose(nullptr)},
    };
    for (const auto &c : cases) EXPECT_EQ(-1, c.result);
    // VLIBErrGet is read once after all nine calls, so it shows the code from the last one,
    // VEXABDbClose(nullptr).
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
    // On a null handle this call returns 0, not -1, but still sets ERR_BAD_PARAMETERS. Only the
    // error code tells it apart from "no rebuild needed".
    EXPECT_EQ(0, VEXABDbDomainIsNeedToRebuild(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
}

TEST_F(RecordStore, OpeningAMissingFileWithoutCreateIsRequiredFileMissing) {
    // Without O_CREAT, a missing file gives ERR_REQUIRED_FILE_MISSING rather than ERR_NOT_FOUND.
    EXPECT_EQ(nullptr, VEXABDbOpen(kPath, O_RDWR, 0));
    EXPECT_EQ(ERR_REQUIRED_FILE_MISSING, VLIBErrGet());
    ASSERT_NE(nullptr, Open(0));
    // A freshly opened handle starts with the NEXT cursor type.
    EXPECT_EQ(BDB_CURSOR_NEXT, db_->cursorType);
}

TEST_F(RecordStore, DuplicatesDatabaseKeepsEveryNameButOneInternalValue) {
    // Duplicates are on, so both names under "001025" survive.
    ASSERT_NE(nullptr, Open(1));
    Put("001025", "ALICE");
    Put("001025", "BOB");
    // This writes one internal "#" record, which the walk with skip 0 also returns.
    ASSERT_EQ(0, VEXABDbConfSyncTimeSet(db_, 100));
    ASSERT_EQ(0, VEXABDbSet(db_, "#CURRENT_UID", 12, "\0\0\x04\x06", 4));
    ASSERT_EQ(0, VEXABDbSet(db_, "#CURRENT_UID", 12, "\0\0\x04\x07", 4));
    const auto all = Walk(BDB_CURSOR_FIRST, BDB_CURSOR_NEXT, 0);
    int currentUid = 0, names = 0;
    for (const auto &record : all) {
        if (record.first == "#CURRENT_UID") ++currentUid;
        if (record.first == "001025") ++names;
    }
    EXPECT_EQ(1, currentUid);
    EXPECT_EQ(2, names);
    void *buffer = nullptr;
    int cb = 0;
    ASSERT_EQ(0, VEXABDbGet(db_, "#CURRENT_UID", 12, &buffer, &cb));
    EXPECT_EQ(0, std::memcmp(buffer, "\0\0\x04\x07", 4));
    std::free(buffer);
    // Deleting the identifier removes every name under it.
    EXPECT_EQ(0, VEXABDbDelete(db_, "001025", 7));
    EXPECT_EQ(-1, VEXABDbGet(db_, "001025", 7, &buffer, &cb));
}

TEST_F(RecordStore, WalksSkipInternalRecordsAndSwitchTheCursorType) {
    ASSERT_NE(nullptr, Open(0));
    // These two calls write the two internal records. The first walk then finds only records it
    // must skip.
    ASSERT_EQ(0, VEXABDbDeprecatedSet(db_, 0));
    ASSERT_EQ(0, VEXABDbConfSyncTimeSet(db_, 5));
    // Only internal records: the walk ends at once.
    EXPECT_TRUE(Walk(BDB_CURSOR_FIRST, BDB_CURSOR_NEXT, 1).empty());

    Put("ALICE", "a");
    Put("BOB", "b");
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    ASSERT_EQ(0, VEXABDbCursorSetType(db_, BDB_CURSOR_FIRST));
    // After a FIRST read the handle switches itself to NEXT, so the next CursorGet continues
    // without a new SetType.
    ASSERT_EQ(0, VEXABDbCursorGet(db_, 1, &key, &cbKey, &value, &cbValue));
    EXPECT_STREQ("ALICE", static_cast<char *>(key));
    EXPECT_EQ(BDB_CURSOR_NEXT, db_->cursorType);
    ASSERT_EQ(0, VEXABDbCursorGet(db_, 1, &key, &cbKey, &value, &cbValue));
    EXPECT_STREQ("BOB", static_cast<char *>(key));

    // Backwards: the internal records sort first, so LAST is a plain record
    // and the walk stops before them.
    const auto backwards = Walk(BDB_CURSOR_LAST, BDB_CURSOR_PREV, 1);
    ASSERT_EQ(2u, backwards.size());
    EXPECT_EQ("BOB", backwards[0].first);
    EXPECT_EQ("ALICE", backwards[1].first);

    // With skip 0 the internal records come first ("#" sorts first).
    const auto all = Walk(BDB_CURSOR_FIRST, BDB_CURSOR_NEXT, 0);
    // Four records: two plain ones plus the two written by VEXABDbDeprecatedSet and
    // VEXABDbConfSyncTimeSet.
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ('#', all[0].first[0]);
    EXPECT_EQ('#', all[1].first[0]);

    // A positioned walk starts at the key given, or the next greater.
    std::free(key);
    // For SET the cursor reads the search key from *key and cbKey. The old key buffer is freed
    // first because strdup replaces the pointer, and the 2 counts the NUL of "B".
    key = strdup("B");
    cbKey = 2;
    ASSERT_EQ(0, VEXABDbCursorSetType(db_, BDB_CURSOR_SET));
    ASSERT_EQ(0, VEXABDbCursorGet(db_, 1, &key, &cbKey, &value, &cbValue));
    // "B" is absent, so SET lands on the next greater key, "BOB", and the key buffer now holds
    // that key.
    EXPECT_STREQ("BOB", static_cast<char *>(key));
    std::free(key);
    std::free(value);
}

TEST_F(RecordStore, LastRecordInternalSwitchesToPrev) {
    ASSERT_NE(nullptr, Open(0));
    Put("!", "plain"); // "!" sorts before "#", so the internal record is last
    // This record's key starts with "#", so it sorts after "!" and becomes the LAST record.
    ASSERT_EQ(0, VEXABDbDeprecatedSet(db_, 0));
    void *key = nullptr, *value = nullptr;
    int cbKey = 0, cbValue = 0;
    ASSERT_EQ(0, VEXABDbCursorSetType(db_, BDB_CURSOR_LAST));
    ASSERT_EQ(0, VEXABDbCursorGet(db_, 1, &key, &cbKey, &value, &cbValue));
    EXPECT_STREQ("!", static_cast<char *>(key));
    EXPECT_EQ(BDB_CURSOR_PREV, db_->cursorType);
    std::free(key);
    std::free(value);
}

TEST_F(RecordStore, BookkeepingRecordsAreBigEndianWithExactKeys) {
    ASSERT_NE(nullptr, Open(0));
    // With no record yet, the getter returns -1 with ERR_NOT_FOUND. The rebuild check with no sync
    // record also returns -1.
    EXPECT_EQ(-1, VEXABDbDeprecatedGet(db_));
    EXPECT_EQ(ERR_NOT_FOUND, VLIBErrGet());
    EXPECT_EQ(-1, VEXABDbIsNeedToRebuild(db_, 1));

    ASSERT_EQ(0, VEXABDbDeprecatedSet(db_, 1));
    EXPECT_EQ(1, VEXABDbDeprecatedGet(db_));
    // The value is stored most significant byte first, so 0x01020304 becomes bytes 01 02 03 04.
    ASSERT_EQ(0, VEXABDbConfSyncTimeSet(db_, 0x01020304));
    void *buffer = nullptr;
    ASSERT_EQ(0, VEXABDbConfSyncTimeGet(db_, &buffer));
    EXPECT_EQ(0, std::memcmp(buffer, "\x01\x02\x03\x04", 4));
    // An equal time gives 0 (no rebuild). Any other time gives 1, as 0x01020305 shows.
    EXPECT_EQ(0, VEXABDbIsNeedToRebuild(db_, 0x01020304));
    EXPECT_EQ(1, VEXABDbIsNeedToRebuild(db_, 0x01020305));

    // The keys as other programs of the appliance read them.
    int cb = 0;
    // The lengths must match the stored keys byte for byte. 15 is the sync key without a
    // terminator and 17 is the deprecated key with one.
    EXPECT_EQ(0, VEXABDbGet(db_, "#VEXA@SYNC@TIME", 15, &buffer, &cb));
    EXPECT_EQ(0, VEXABDbGet(db_, "#VEXA@DEPRECATED", 17, &buffer, &cb));
    EXPECT_EQ(0, std::memcmp(buffer, "\0\0\0\x01", 4));
    std::free(buffer);
}

TEST_F(RecordStore, DomainExpiryIsThreeHundredSeconds) {
    ASSERT_NE(nullptr, Open(0));
    // With no expiry record at all, a rebuild is always reported.
    EXPECT_EQ(1, VEXABDbDomainIsNeedToRebuild(db_)); // never fetched
    const struct {
        long offset;
        int expected;
    } cases[] = {{-300, 0}, {-301, 1}, {0, 0}, {+100, 1}};
    for (const auto &c : cases) {
        const uint32_t when = static_cast<uint32_t>(time(nullptr) + c.offset);
        const unsigned char bytes[4] = {static_cast<unsigned char>(when >> 24),
                                        static_cast<unsigned char>(when >> 16),
                                        static_cast<unsigned char>(when >> 8),
                                        static_cast<unsigned char>(when)};
        ASSERT_EQ(0, VEXABDbSet(db_, "#VEXA@EXPIRE@TIME", 17, bytes, 4));
        EXPECT_EQ(c.expected, VEXABDbDomainIsNeedToRebuild(db_)) << c.offset;
    }
    // This stamps the current time, so the very next check reports no rebuild.
    ASSERT_EQ(0, VEXABDbDomainExpireTimeSet(db_));
    EXPECT_EQ(0, VEXABDbDomainIsNeedToRebuild(db_));
}

TEST_F(RecordStore, StringListsAreStoredUnderTheUpperCasedSection) {
    ASSERT_NE(nullptr, Open(0));
    SzList *list = PslVLIBSzListAlloc(0);
    ASSERT_EQ(0, VLIBSzListPush(&list, "global"));
    // Push returns the index of the new item: 0, then 1.
    ASSERT_EQ(1, VLIBSzListPush(&list, "workgroup = HOME"));
    // The section name is prefixed with "#" and upper-cased. "gloBal" is stored under "#GLOBAL",
    // looked up with a length of 8 (7 characters plus NUL).
    ASSERT_EQ(0, VEXAListDBSet(db_, "gloBal", list));
    void *buffer = nullptr;
    int cb = 0;
    ASSERT_EQ(0, VEXABDbGet(db_, "#GLOBAL", 8, &buffer, &cb));
    // The stored record is the list's whole allocated block, so its length equals cbAlloc.
    EXPECT_EQ(list->cbAlloc, cb);
    // Unpack rebuilds a list from the raw record. The test frees it separately from the original
    // list.
    SzList *back = VEXAListDBUnpack(buffer, cb);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(2, back->nItem);
    EXPECT_STREQ("workgroup = HOME", SzVLIBSzListGet(back, 1));
    VLIBSzListFree(back);
    VLIBSzListFree(list);
    std::free(buffer);
}

TEST_F(RecordStore, CloseSucceedsAndTheFileIsReadableByAllWritableByRoot) {
    ASSERT_NE(nullptr, Open(0));
    Put("A", "a");
    EXPECT_EQ(0, VEXABDbClose(db_));
    // Nulled so TearDown does not close the handle a second time.
    db_ = nullptr;
    struct stat st;
    ASSERT_EQ(0, stat(kPath, &st));
    // The mode is checked only when the test runs as root.
    if (geteuid() == 0) {
        EXPECT_EQ(0644u, st.st_mode & 0777);
    }
    db_ = VEXABDbOpen(kPath, O_RDWR, 0);
    ASSERT_NE(nullptr, db_);
    void *buffer = nullptr;
    int cb = 0;
    EXPECT_EQ(0, VEXABDbGet(db_, "A", 2, &buffer, &cb));
    std::free(buffer);
}

} // namespace
