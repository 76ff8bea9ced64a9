// The FTP chroot list: adding, deleting and listing names, ignoring case,
// comment lines, long lines and the safe rewrite.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Lets List own an SzList and free it with VLIBSzListFree.
struct ListDeleter {
    void operator()(SzList *psl) const { VLIBSzListFree(psl); }
};
using List = std::unique_ptr<SzList, ListDeleter>;

// Builds an owned SzList holding the given names in order. Names({}) gives an empty list.
List Names(std::initializer_list<const char *> names) {
    SzList *psl = PslVLIBSzListAlloc(SZLIST_MIN_ALLOC);
    for (const char *name : names) VLIBSzListPush(&psl, name);
    return List(psl);
}

// Copies the items at indexes 0 to nItem-1, so they can be compared with a vector.
std::vector<std::string> Items(const SzList *psl) {
    std::vector<std::string> out;
    for (int i = 0; i < psl->nItem; ++i) out.emplace_back(SzVLIBSzListGet(psl, i));
    return out;
}

// No temporary file is left beside the list.
bool NoTemporaryFiles() {
    DIR *dir = opendir("/usr/vexa/etc");
    // Any entry whose name starts with "ftpchroot.conf." makes the result false, and the && keeps
    // it false once set.
    bool clean = true;
    while (dirent *e = readdir(dir)) clean = clean && std::string(e->d_name).rfind("ftpchroot.conf.", 0) != 0;
    closedir(dir);
    return clean;
}

class Chroot : public ::testing::Test {
protected:
    // Each test starts with the directory present and no list file, so one test's list never
    // reaches the next. mkdir simply fails when the directory already exists.
    void SetUp() override {
        mkdir("/usr/vexa/etc", 0755);
        unlink(SZF_FTP_CHROOT);
    }
};

TEST_F(Chroot, AddCreatesTheListAndSkipsNamesAlreadyThere) {
    List names = Names({"alice", "bob"});
    ASSERT_EQ(VEXAFTPAddChrootUser(names.get()), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_FTP_CHROOT), "alice\nbob\n");

    // Names present in another letter case are taken out of the caller's
    // list; comment and empty lines are dropped by the rewrite.
    boardtest::WriteFile(SZF_FTP_CHROOT, "# confined users\nAlice\n\nbob\n");
    // The check on st_mode below expects 0640 after the rewrite, so the new file must take over
    // the old file's permission bits.
    chmod(SZF_FTP_CHROOT, 0640);
    // The literal is split after \x96 because a hex escape would otherwise swallow the following B
    // as one more hex digit.
    names = Names({"ALICE", "carol", "B\xC3\x96" "B"});
    ASSERT_EQ(VEXAFTPAddChrootUser(names.get()), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_FTP_CHROOT), "Alice\nbob\ncarol\nB\xC3\x96" "B\n");
    // ALICE is found as Alice and bob is found as well, so both are taken out of the caller's
    // list. Only the names actually appended remain.
    EXPECT_EQ(Items(names.get()), (std::vector<std::string>{"carol", "B\xC3\x96" "B"}));
    struct stat st {};
    ASSERT_EQ(stat(SZF_FTP_CHROOT, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Unicode case: "bÖb" is "BÖB".
    names = Names({"b\xC3\xB6" "b"});
    // The lower-case form differs from BÖB in its second UTF-8 byte (\xB6 against \x96). Only a
    // Unicode-aware comparison finds it present, which leaves the file unchanged.
    ASSERT_EQ(VEXAFTPAddChrootUser(names.get()), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_FTP_CHROOT), "Alice\nbob\ncarol\nB\xC3\x96" "B\n");
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(Chroot, LastLineWithoutLineFeedAndVeryLongLinesKeepTheirNames) {
    // 100000 characters is far beyond any small fixed buffer, so lines must be read whole. "last"
    // has no line feed, and the rewrite adds one.
    const std::string longName(100000, 'n');
    boardtest::WriteFile(SZF_FTP_CHROOT, longName + "\nlast");
    List names = Names({"new"});
    ASSERT_EQ(VEXAFTPAddChrootUser(names.get()), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_FTP_CHROOT), longName + "\nlast\nnew\n");

    List found = Names({});
    // Ownership goes to psl because the enumeration appends through SzList** and may replace the
    // list. reset then takes back whatever pointer results.
    SzList *psl = found.release();
    // The list started empty, so 3 is exactly the number of names read.
    EXPECT_EQ(VEXAFTPEnumChrootUser(&psl), 3);
    found.reset(psl);
    EXPECT_EQ(Items(found.get()), (std::vector<std::string>{longName, "last", "new"}));
}

TEST_F(Chroot, DeleteRemovesNamesIgnoringCase) {
    // A missing list: success, and nothing is created.
    List gone = Names({"alice"});
    // The delete call returns success without creating a file.
    EXPECT_EQ(VEXAFTPDeleteChrootUser(gone.get()), 0);
    EXPECT_FALSE(boardtest::FileExists(SZF_FTP_CHROOT));

    // "#x" is dropped, Alice and ALICE both match "alice", and "carol" has no line feed; the
    // rewrite gives every line one.
    boardtest::WriteFile(SZF_FTP_CHROOT, "#x\nAlice\nbob\nALICE\ncarol");
    ASSERT_EQ(VEXAFTPDeleteChrootUser(gone.get()), 0);
    EXPECT_EQ(boardtest::ReadFile(SZF_FTP_CHROOT), "bob\ncarol\n");
    EXPECT_TRUE(NoTemporaryFiles());

    // A list that cannot be read: logged, unchanged.
    ASSERT_EQ(unlink(SZF_FTP_CHROOT), 0);
    // A directory at the list's path opens but cannot be read, so the expected error is
    // ERR_READ_FAILED rather than ERR_OPEN_FAILED.
    ASSERT_EQ(mkdir(SZF_FTP_CHROOT, 0755), 0);
    boardtest::SyslogClear();
    EXPECT_EQ(VEXAFTPDeleteChrootUser(gone.get()), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_READ_FAILED);
    ASSERT_EQ(rmdir(SZF_FTP_CHROOT), 0);
    EXPECT_EQ(VEXAFTPDeleteChrootUser(nullptr), -1);
}

TEST_F(Chroot, FailedRewriteLeavesTheList) {
    boardtest::WriteFile(SZF_FTP_CHROOT, "alice\n");
    // Makes the rename onto the list fail on the board. The rewrite therefore fails at its last
    // step, and the checks below expect the old list and no leftover temporary file.
    boardtest::SetKernelState("fault.rename", std::string(SZF_FTP_CHROOT) + " 5");
    List names = Names({"bob"});
    EXPECT_EQ(VEXAFTPAddChrootUser(names.get()), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_RENAME_FAILED);
    boardtest::ClearKernelState("fault.rename");
    EXPECT_EQ(boardtest::ReadFile(SZF_FTP_CHROOT), "alice\n");
    EXPECT_TRUE(NoTemporaryFiles());

    // A name that would make two lines is refused.
    names = Names({"eve\nroot"});
    // The name contains a line feed and would become two lines. It is refused with
    // ERR_BAD_PARAMETERS before anything is written.
    EXPECT_EQ(VEXAFTPAddChrootUser(names.get()), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(boardtest::ReadFile(SZF_FTP_CHROOT), "alice\n");
}

TEST_F(Chroot, EnumAppendsToTheList) {
    List list = Names({"first"});
    SzList *psl = list.release();
    // With no file the call returns 0 and "first" stays the only item.
    EXPECT_EQ(VEXAFTPEnumChrootUser(&psl), 0); // no file
    boardtest::WriteFile(SZF_FTP_CHROOT, "# comment\nalice\n\nbob\n");
    // Comment and empty lines are skipped, and the 3 includes the "first" that was already there.
    EXPECT_EQ(VEXAFTPEnumChrootUser(&psl), 3);
    list.reset(psl);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"first", "alice", "bob"}));
    EXPECT_EQ(VEXAFTPEnumChrootUser(nullptr), -1);
    SzList *none = nullptr;
    // A non-null pointer to a null list is refused as well.
    EXPECT_EQ(VEXAFTPEnumChrootUser(&none), -1);
}

} // namespace
