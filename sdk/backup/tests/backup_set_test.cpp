// Backup set files: every set read into records with its keys and
// defaults, sets written new and over their sections, and the files and
// names the reader and the writers refuse.
#include "backup_test_support.h"
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace backuptest;

// The two set files this file works on. SetUp removes both before each test, so a test reads back
// only what it wrote.
constexpr const char *kNet = SZF_NETBKP_CONF;
constexpr const char *kLocal = SZF_LOCALBKP_CONF;

// The sets of one type as VEXABackupConfGetAll gives them, freed with the
// test.
struct Sets {
    // Reads every set of one type. count takes the return of VEXABackupConfGetAll, and the
    // destructor hands the array, that count and the same type back to VEXABackupConfFreeAll,
    // which frees by type.
    explicit Sets(int type) : type(type) { count = VEXABackupConfGetAll(&sets, type); }
    ~Sets() { VEXABackupConfFreeAll(sets, count, type); }
    // Copying is refused because two copies would each pass the same array to
    // VEXABackupConfFreeAll in their destructors.
    Sets(const Sets &) = delete;
    Sets &operator=(const Sets &) = delete;
    // Casts element i to the record of the type given to the constructor. The caller must keep i
    // below count and use the accessor that matches that type.
    VEXANETBKP *Net(int i) const { return static_cast<VEXANETBKP *>(sets[i]); }
    VEXALOCALBKP *Local(int i) const { return static_cast<VEXALOCALBKP *>(sets[i]); }
    int type;
    void **sets = nullptr;
    int count = -1;
};

// Fills a network record whose texts are literals cast to char *. Callers must not write through
// them. name is stored as the pointer given, so the caller's array has to outlive the record.
VEXANETBKP NetRecord(char *name) {
    VEXANETBKP r{};
    r.szName = name;
    r.szServer = const_cast<char *>("backup.example.net");
    r.szIp = const_cast<char *>("10.0.0.2");
    r.szAuthUser = const_cast<char *>("nas");
    r.szServerPass = const_cast<char *>("p1");
    r.szLastBkpTime = const_cast<char *>("2009/01/02 03:04");
    r.szModule = const_cast<char *>("NetBackup");
    r.szServerPass2 = const_cast<char *>("p2");
    r.szShares = const_cast<char *>("a,b");
    r.szApps = const_cast<char *>("photo");
    r.lastBkpStatus = 3;
    r.ssh = 1;
    r.serverType = 0;
    r.blockBkp = 1;
    r.incrBkp = 0;
    return r;
}

class BackupSets : public ::testing::Test {
protected:
    // Each test starts with neither set file. umask 022 turns the writer's 0777 into the 0755 that
    // the append test checks, and clearing the log lets Logged and Errors see only this test's
    // messages.
    void SetUp() override {
        unlink(kNet);
        unlink(kLocal);
        umask(022);
        boardtest::SyslogClear();
    }
};

TEST_F(BackupSets, NetworkSetsWithEveryKeyAndTheirDefaults) {
    // [full] sets every key of the network record, each to a value that differs from its default.
    // [empty] holds only a key the reader does not know, so every field of it shows its default.
    // The leading comment line makes no set.
    boardtest::WriteFile(kNet, "# network backup sets\n"
                               "[full]\n"
                               "\tbkp_server=\"srv\"\n\tbkp_ip=\"10.0.0.2\"\n\tbkp_auth_user=\"u\"\n"
                               "\tserver_pass=\"p1\"\n\tlast_bkp_time=\"2009/01/02 03:04\"\n"
                               "\tbkp_module=\"NetBackup\"\n\tserver_pass2=\"p2\"\n\tbkp_shares=\"a,b\"\n"
                               "\tbkp_apps=\"photo\"\n\tlast_bkp_status=\"255\"\n\tssh=\"1\"\n"
                               "\tserver_type=\"0\"\n\tblockbkp=\"10\"\n\tincrbkp=\"-1\"\n"
                               "\n"
                               "[empty]\n"
                               "\tunknown=\"x\"\n");
    Sets sets(BACKUP_TYPE_NETBKP);
    // The comment and the unknown key add no set, so exactly two sets come back, in file order.
    ASSERT_EQ(sets.count, 2) << Errors();
    const VEXANETBKP *full = sets.Net(0);
    EXPECT_STREQ(full->szName, "full");
    EXPECT_STREQ(full->szServer, "srv");
    EXPECT_STREQ(full->szIp, "10.0.0.2");
    EXPECT_STREQ(full->szAuthUser, "u");
    EXPECT_STREQ(full->szServerPass, "p1");
    EXPECT_STREQ(full->szLastBkpTime, "2009/01/02 03:04");
    EXPECT_STREQ(full->szModule, "NetBackup");
    EXPECT_STREQ(full->szServerPass2, "p2");
    EXPECT_STREQ(full->szShares, "a,b");
    EXPECT_STREQ(full->szApps, "photo");
    // 255 and -1 come back as written, so the reader neither clips large values nor drops the
    // sign.
    EXPECT_EQ(full->lastBkpStatus, 255);
    EXPECT_EQ(full->ssh, 1);
    EXPECT_EQ(full->serverType, 0);
    EXPECT_EQ(full->blockBkp, 10);
    EXPECT_EQ(full->incrBkp, -1);

    const VEXANETBKP *empty = sets.Net(1);
    EXPECT_STREQ(empty->szName, "empty");
    // A set without a text key gets an empty string for it, not a null pointer, so EXPECT_STREQ
    // can compare each text.
    for (const char *text : {empty->szServer, empty->szIp, empty->szAuthUser, empty->szServerPass,
                             empty->szLastBkpTime, empty->szModule, empty->szServerPass2, empty->szShares,
                             empty->szApps}) {
        EXPECT_STREQ(text, "");
    }
    // The defaults differ by field: last_bkp_status falls back to -1 and server_type to 1, while
    // ssh, blockbkp and incrbkp fall back to 0.
    EXPECT_EQ(empty->lastBkpStatus, -1);
    EXPECT_EQ(empty->ssh, 0);
    EXPECT_EQ(empty->blockBkp, 0);
    EXPECT_EQ(empty->incrBkp, 0);
    EXPECT_EQ(empty->serverType, 1);
}

TEST_F(BackupSets, LocalSetsAndTheirDestinationTypes) {
    struct Case {
        const char *line; // the dest_type line, or none
        int32_t destType;
    };
    // Only the five lower-case names map to a destination. The upper-case name, an empty value and
    // a missing dest_type line all read as -1.
    const Case cases[] = {
        {"\tdest_type=\"internal\"\n", LOCALBKP_DEST_INTERNAL},
        {"\tdest_type=\"usb\"\n", LOCALBKP_DEST_USB},
        {"\tdest_type=\"esata\"\n", LOCALBKP_DEST_ESATA},
        {"\tdest_type=\"usbbkp\"\n", LOCALBKP_DEST_USBBKP},
        {"\tdest_type=\"esatabkp\"\n", LOCALBKP_DEST_ESATABKP},
        {"\tdest_type=\"USB\"\n", -1},
        {"\tdest_type=\"\"\n", -1},
        {"", -1},
    };
    std::string file;
    int i = 0;
    // Each case becomes a section named set0 to set7 holding its dest_type line (if it has one)
    // and incrbkp="1". Section k therefore matches cases[k] by index.
    for (const Case &c : cases) file += "[set" + std::to_string(i++) + "]\n" + c.line + "\tincrbkp=\"1\"\n";
    // The last section, [keys], sets every text key of the local record and ends with a line that
    // has no "=". That line makes no key, and the reader logs it.
    file += "[keys]\n\tdest_id=\"20090102030405-1\"\n\tdest_share=\"usbbackup\"\n\tbkp_shares=\"a,b\"\n"
            "\tbkp_apps=\"mail\"\n\tlast_bkp_time=\"2009/01/02 03:04\"\n\tlast_bkp_result=\"success\"\n"
            "\tnot a key line\n";
    boardtest::WriteFile(kLocal, file);

    Sets sets(BACKUP_TYPE_LOCALBKP);
    // There are eight case sections plus [keys], so nine sets come back.
    ASSERT_EQ(sets.count, static_cast<int>(std::size(cases)) + 1) << Errors();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].line);
        EXPECT_EQ(sets.Local(static_cast<int>(k))->destType, cases[k].destType);
        EXPECT_EQ(sets.Local(static_cast<int>(k))->incrBkp, 1);
    }
    // [keys] has no incrbkp line, so its incrBkp reads 0. The sets above read 1 from their own
    // line.
    const VEXALOCALBKP *keys = sets.Local(sets.count - 1);
    EXPECT_STREQ(keys->szName, "keys");
    EXPECT_STREQ(keys->szDestId, "20090102030405-1");
    EXPECT_STREQ(keys->szDestShare, "usbbackup");
    EXPECT_STREQ(keys->szShares, "a,b");
    EXPECT_STREQ(keys->szApps, "mail");
    EXPECT_STREQ(keys->szLastBkpTime, "2009/01/02 03:04");
    EXPECT_STREQ(keys->szLastBkpResult, "success");
    EXPECT_EQ(keys->incrBkp, 0);
    // A line of the local sets that is no key line is shown as it is.
    EXPECT_TRUE(Logged("backup_conf_get_all:", "VLIBStrSepPair [\tnot a key line] failed!! errno=[0x0D00]"))
        << Errors();
}

// A new set is appended as a section: its name, then each key as a tab, the
// key, "=" and the quoted value; the file is made when missing.
TEST_F(BackupSets, NewSetsAreAppendedInTheFileFormat) {
    // Names sit in local arrays because szName is a char * and the record keeps the pointer.
    char first[] = "first", second[] = "second";
    const VEXANETBKP a = NetRecord(first);
    // A null old name appends a new set, and the missing file is created by this call.
    ASSERT_EQ(VEXANetBkpConfSetOne(nullptr, &a), 0) << Errors();
    struct stat st {};
    ASSERT_EQ(stat(kNet, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // 0777 before the creation mask
    VEXANETBKP b = NetRecord(second);
    b.lastBkpStatus = -1;
    // An empty old name also appends, just as a null one does.
    ASSERT_EQ(VEXANetBkpConfSetOne("", &b), 0) << Errors();

    const std::string text = boardtest::ReadFile(kNet);
    // The file starts with the first header and has no blank line before it. The second set begins
    // right after a newline.
    EXPECT_EQ(text.rfind("[first]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n[second]\n"), std::string::npos) << text;
    // SectionLines sorts the lines, so only which lines are present is compared, not the order the
    // writer chose.
    EXPECT_EQ(SectionLines(text, "first"),
              Sorted({"\tbkp_server=\"backup.example.net\"", "\tbkp_ip=\"10.0.0.2\"", "\tbkp_auth_user=\"nas\"",
                      "\tserver_pass=\"p1\"", "\tlast_bkp_time=\"2009/01/02 03:04\"", "\tbkp_module=\"NetBackup\"",
                      "\tserver_pass2=\"p2\"", "\tbkp_shares=\"a,b\"", "\tbkp_apps=\"photo\"",
                      "\tlast_bkp_status=\"3\"", "\tssh=\"1\"", "\tserver_type=\"0\"", "\tblockbkp=\"1\"",
                      "\tincrbkp=\"0\""}));
    // Each set is one header plus 14 key lines, which is 15 newlines. Two sets give 30, so the
    // writer adds no blank or extra line between sections.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);

    // Local sets: a destination type without a text is written empty.
    char local[] = "MyBackupSet", usbbackup[] = "usbbackup", shares[] = "a,b", empty[] = "";
    // Value-initialising the record leaves incrBkp at 0 until the second write sets it.
    VEXALOCALBKP l{};
    l.szName = local;
    l.destType = LOCALBKP_DEST_USBBKP;
    l.szDestShare = usbbackup;
    l.szShares = shares;
    // All four unused texts share one empty array. Each is written as an empty quoted value, not
    // skipped.
    l.szDestId = l.szApps = l.szLastBkpTime = l.szLastBkpResult = empty;
    ASSERT_EQ(VEXALocalBkpConfSetOne(nullptr, &l), 0) << Errors();
    char other[] = "other";
    l.szName = other;
    // 7 is none of the five destination values, so dest_type is written with an empty value.
    l.destType = 7;
    l.incrBkp = 1;
    ASSERT_EQ(VEXALocalBkpConfSetOne(nullptr, &l), 0) << Errors();
    const std::string localText = boardtest::ReadFile(kLocal);
    EXPECT_EQ(SectionLines(localText, "MyBackupSet"),
              Sorted({"\tdest_type=\"usbbkp\"", "\tdest_share=\"usbbackup\"", "\tbkp_shares=\"a,b\"",
                      "\tbkp_apps=\"\"", "\tlast_bkp_time=\"\"", "\tlast_bkp_result=\"\"", "\tdest_id=\"\"",
                      "\tincrbkp=\"0\""}));
    const std::vector<std::string> otherLines = SectionLines(localText, "other");
    EXPECT_TRUE(std::count(otherLines.begin(), otherLines.end(), "\tdest_type=\"\""));
    EXPECT_TRUE(std::count(otherLines.begin(), otherLines.end(), "\tincrbkp=\"1\""));
}

// Numbers are stored whole: "-1", "10", "255" and the 32-bit limits read
// back as they were; a set read without "last_bkp_status" keeps -1.
TEST_F(BackupSets, NumbersAreStoredWhole) {
    // [old] has no last_bkp_status, so its record holds -1. Writing it back under its own name
    // must produce the text "-1".
    boardtest::WriteFile(kNet, "[old]\n\tbkp_shares=\"a\"\n");
    {
        Sets sets(BACKUP_TYPE_NETBKP);
        ASSERT_EQ(sets.count, 1);
        // The inner scope frees the first read's records before the file is checked and read
        // again.
        ASSERT_EQ(VEXANetBkpConfSetOne("old", sets.Net(0)), 0) << Errors();
    }
    EXPECT_NE(boardtest::ReadFile(kNet).find("\tlast_bkp_status=\"-1\"\n"), std::string::npos);

    char name[] = "numbers";
    VEXANETBKP r = NetRecord(name);
    r.lastBkpStatus = 255;
    r.ssh = 10;
    r.serverType = -1;
    // The 32-bit limits must survive both writing and parsing without being cut or wrapped.
    r.blockBkp = INT32_MAX;
    r.incrBkp = INT32_MIN;
    ASSERT_EQ(VEXANetBkpConfSetOne(nullptr, &r), 0) << Errors();
    Sets sets(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(sets.count, 2);
    // The new set is appended after [old], so [old] stays at index 0 with its -1 and the new set
    // is index 1.
    EXPECT_EQ(sets.Net(0)->lastBkpStatus, -1);
    EXPECT_EQ(sets.Net(1)->lastBkpStatus, 255);
    EXPECT_EQ(sets.Net(1)->ssh, 10);
    EXPECT_EQ(sets.Net(1)->serverType, -1);
    EXPECT_EQ(sets.Net(1)->blockBkp, INT32_MAX);
    EXPECT_EQ(sets.Net(1)->incrBkp, INT32_MIN);
}

// Rewriting a set named "photo" with its name as its shares: the keys the
// record does not know stay, the other sets and the comments stay as they
// were.
TEST_F(BackupSets, RewriteKeepsUnknownKeysAndEverythingElse) {
    const std::string before = "# sets of the network backup\n"
                               "[first]\n"
                               "\tbkp_shares=\"x\"\n"
                               "\tcustom=\"left alone\"\n";
    const std::string after = "[other]\n"
                              "\tbkp_shares=\"y\"\n"
                              "\tmystery=\"1\"\n";
    // The file layout is: the comment and [first], then [photo] with two keys the record has and
    // two it does not, then [other].
    boardtest::WriteFile(kNet, before +
                                   "[photo]\n"
                                   "\tbkp_shares=\"old\"\n"
                                   "\tssh=\"1\"\n"
                                   "\tfuture_key=\"kept\"\n"
                                   "\tempty_key=\"\"\n" +
                                   after);
    Sets sets(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(sets.count, 3);
    // Sets come back in file order, so [photo] is index 1.
    VEXANETBKP *photo = sets.Net(1);
    // The shares point at the record's own name text, so bkp_shares is written as "photo".
    photo->szShares = photo->szName;
    ASSERT_EQ(VEXANetBkpConfSetOne("photo", photo), 0) << Errors();

    const std::string text = boardtest::ReadFile(kNet);
    // The comment and [first] stay byte for byte, and [photo] keeps its place after them.
    EXPECT_EQ(text.rfind(before + "[photo]\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - after.size()), after) << text;
    // The record's keys are written with the values it read, and defaults such as server_type "1"
    // and last_bkp_status "-1" for keys the file lacked. future_key and empty_key, which the
    // record does not know, keep their lines.
    EXPECT_EQ(SectionLines(text, "photo"),
              Sorted({"\tbkp_server=\"\"", "\tbkp_ip=\"\"", "\tbkp_auth_user=\"\"", "\tserver_pass=\"\"",
                      "\tlast_bkp_time=\"\"", "\tbkp_module=\"\"", "\tserver_pass2=\"\"", "\tbkp_shares=\"photo\"",
                      "\tbkp_apps=\"\"", "\tlast_bkp_status=\"-1\"", "\tssh=\"1\"", "\tserver_type=\"1\"",
                      "\tblockbkp=\"0\"", "\tincrbkp=\"0\"", "\tfuture_key=\"kept\"", "\tempty_key=\"\""}));

    // Written again, the set is written the same: a migration that runs
    // twice gives the same file.
    {
        // The file is read again and [photo] is written back unchanged. The text must match the
        // first rewrite byte for byte.
        Sets again(BACKUP_TYPE_NETBKP);
        ASSERT_EQ(again.count, 3);
        ASSERT_EQ(VEXANetBkpConfSetOne("photo", again.Net(1)), 0) << Errors();
    }
    EXPECT_EQ(boardtest::ReadFile(kNet), text);
}

TEST_F(BackupSets, TextsComeBackAsTheyWereWritten) {
    // Embedded quotes, "=" signs, surrounding spaces, a value made only of quotes, non-ASCII bytes
    // and an empty value each have to survive quoting on write and parsing on read.
    const char *values[] = {"with \"quotes\"", "a=b=c", "  spaced  ", "\"\"", "Ünïcödé,日本", ""};
    for (const char *value : values) {
        SCOPED_TRACE(value);
        // Each value starts from no file, so every round reads exactly one set.
        unlink(kNet);
        char name[] = "set";
        VEXANETBKP r = NetRecord(name);
        r.szServerPass = const_cast<char *>(value);
        r.szShares = const_cast<char *>(value);
        ASSERT_EQ(VEXANetBkpConfSetOne(nullptr, &r), 0) << Errors();
        Sets sets(BACKUP_TYPE_NETBKP);
        ASSERT_EQ(sets.count, 1);
        EXPECT_STREQ(sets.Net(0)->szServerPass, value);
        EXPECT_STREQ(sets.Net(0)->szShares, value);
    }
}

// A set may take a new name; no two sets ever share one.
TEST_F(BackupSets, RenamesMoveTheSectionAndTakenNamesAreRefused) {
    boardtest::WriteFile(kNet, "[a]\n\tbkp_shares=\"1\"\n\tkept=\"yes\"\n[b]\n\tbkp_shares=\"2\"\n");
    {
        Sets sets(BACKUP_TYPE_NETBKP);
        ASSERT_EQ(sets.count, 2);
        char c[] = "c";
        // A rename changes szName and passes the old name, so the writer finds section "a" and
        // gives it the new header.
        sets.Net(0)->szName = c;
        ASSERT_EQ(VEXANetBkpConfSetOne("a", sets.Net(0)), 0) << Errors();
    }
    const std::string renamed = boardtest::ReadFile(kNet);
    // [c] takes the place of [a] at the start of the file. No [a] header is left, and the key the
    // record does not know moves with the section.
    EXPECT_EQ(renamed.rfind("[c]\n", 0), 0u) << renamed;
    EXPECT_EQ(renamed.find("[a]"), std::string::npos);
    const std::vector<std::string> lines = SectionLines(renamed, "c");
    EXPECT_TRUE(std::count(lines.begin(), lines.end(), "\tkept=\"yes\""));

    char b[] = "b";
    const VEXANETBKP taken = NetRecord(b);
    struct Case {
        const char *oldName;
        const char *log;
    };
    // Three writes under the taken name "b" are tried: renaming c to b, appending with a null old
    // name, and using an old name with no section. The last one goes the append way, as its log
    // shows. Each is refused with ERR_BAD_PARAMETERS and leaves the file as the rename left it.
    const Case cases[] = {
        {"c", "ErrVLIBFileSetSection() failed!! szFile=[/etc/vexanetbkp.conf], old_section=[c], new_section=[b], "
              "errno=[0x0D00]"},
        {nullptr, "ErrVLIBFileAddSection() failed!! szFile=[/etc/vexanetbkp.conf], section=[b], errno=[0x0D00]"},
        {"gone", "ErrVLIBFileAddSection() failed!! szFile=[/etc/vexanetbkp.conf], section=[b], errno=[0x0D00]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oldName ? c.oldName : "(new)");
        boardtest::SyslogClear();
        EXPECT_EQ(VEXANetBkpConfSetOne(c.oldName, &taken), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_TRUE(Logged("netbkp_conf_set_one:", c.log)) << Errors();
        EXPECT_EQ(boardtest::ReadFile(kNet), renamed);
    }
    // The set keeps its own name.
    char c[] = "c";
    // Writing c under its own name is not a clash with itself.
    const VEXANETBKP same = NetRecord(c);
    EXPECT_EQ(VEXANetBkpConfSetOne("c", &same), 0) << Errors();
}

TEST_F(BackupSets, NamesThatCannotHeadASetAreRefused) {
    // longName is one character over the limit. longest is exactly at the limit and must be
    // accepted.
    const std::string longName(BACKUP_SET_NAME_MAX + 1, 'n');
    const std::string longest(BACKUP_SET_NAME_MAX, 'n');
    EXPECT_EQ(VEXANetBkpConfSetOne(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // An empty name, a name holding "]", a name holding a newline and an over-long name are each
    // refused by both writers.
    for (const char *name : {"", "a]b", "a\nb", longName.c_str()}) {
        SCOPED_TRACE(name);
        VEXANETBKP r = NetRecord(const_cast<char *>(name));
        EXPECT_EQ(VEXANetBkpConfSetOne(nullptr, &r), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
        VEXALOCALBKP l{};
        l.szName = const_cast<char *>(name);
        EXPECT_EQ(VEXALocalBkpConfSetOne(nullptr, &l), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    }
    // No refused write creates either file, so the check runs before any file is made.
    EXPECT_FALSE(boardtest::FileExists(kNet));
    EXPECT_FALSE(boardtest::FileExists(kLocal));
    VEXANETBKP r = NetRecord(const_cast<char *>(longest.c_str()));
    ASSERT_EQ(VEXANetBkpConfSetOne(nullptr, &r), 0) << Errors();
    Sets sets(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(sets.count, 1);
    // The longest name reads back whole, so the limit is inclusive.
    EXPECT_EQ(sets.Net(0)->szName, longest);
}

// A header that does not parse: logged, and its lines are no set; the
// other sets are read, and rewriting them leaves its lines as they were.
TEST_F(BackupSets, HeadersThatDoNotParseHideTheirLines) {
    const std::string longName(BACKUP_SET_NAME_MAX + 1, 'x');
    // There are three headers the reader cannot use: a name one character too long, a name with a
    // "]" inside, and a header that never closes.
    const std::string badLines = "[" + longName + "]\n\tbkp_shares=\"long\"\n"
                                 "[bad]name]\n\tbkp_shares=\"bad\"\n"
                                 "[open\n\tbkp_shares=\"open\"\n";
    // The file has a key line before any section, a good set, the bad headers with their keys, and
    // [also] with a line that has no "=" and a line whose key is empty.
    boardtest::WriteFile(kNet, "bkp_shares=\"before any set\"\n"
                               "[good]\n\tbkp_shares=\"g\"\n" +
                                   badLines +
                                   "[also]\n\tno equals sign\n\t=no key\n\tbkp_shares=\"also\"\n");
    // Four lines count as headers: good, the long name, bad]name and also. The unclosed line does
    // not count.
    EXPECT_EQ(VEXABackupConfSectionCount(kNet), 4); // "[open" is no header
    {
        Sets sets(BACKUP_TYPE_NETBKP);
        // Only [good] and [also] become sets. The keys under the bad headers belong to no set and
        // are not merged into [good].
        ASSERT_EQ(sets.count, 2) << Errors();
        EXPECT_STREQ(sets.Net(0)->szName, "good");
        EXPECT_STREQ(sets.Net(0)->szShares, "g");
        EXPECT_STREQ(sets.Net(1)->szName, "also");
        EXPECT_STREQ(sets.Net(1)->szShares, "also");
        const std::string m = "backup_conf_get_all:";
        EXPECT_TRUE(Logged(m, "Failed to parse section name[[" + longName + "]], errno=[0x0100]")) << Errors();
        EXPECT_TRUE(Logged(m, "Failed to parse section name[[bad]name]], errno=[0x4000]"));
        EXPECT_TRUE(Logged(m, "Failed to parse section name[[open], errno=[0x4000]"));
        // Lines of the network sets that are no key lines are shown by
        // their length: they may be pieces of a password.
        EXPECT_TRUE(Logged(m, "VLIBStrSepPair [(15 bytes)] failed!! errno=[0x0D00]"));
        // The logged length includes the leading tab. The tab plus the 14 characters of "no equals
        // sign" make 15 bytes, and the tab plus the 7 of "=no key" make 8.
        EXPECT_TRUE(Logged(m, "VLIBStrSepPair [(8 bytes)] failed!! errno=[0x0D00]"));
        for (int i = 0; i < sets.count; ++i) {
            // Every set that was read is written back under its own name, which makes the writer
            // pass over the unparsed headers.
            ASSERT_EQ(VEXANetBkpConfSetOne(sets.Net(i)->szName, sets.Net(i)), 0) << Errors();
        }
    }
    const std::string text = boardtest::ReadFile(kNet);
    EXPECT_NE(text.find("[good]\n"), std::string::npos);
    // The bad headers and their keys stay together and unchanged, directly before [also].
    EXPECT_NE(text.find("\n" + badLines + "[also]\n"), std::string::npos) << text;
}

// Files the reader refuses as a whole: each with its error code and log.
TEST_F(BackupSets, FilesTheReaderRefuses) {
    struct Case {
        const char *name;
        std::string file;
        int error;
        std::string log;
    };
    // A duplicate [a] is refused with ERR_BAD_FORMAT even with [b] between the two. The empty
    // header [] fails allocation at index 1, the second section, with ERR_BAD_PARAMETERS.
    const Case cases[] = {
        {"duplicate names", "[a]\n\tbkp_shares=\"1\"\n[b]\n[a]\n\tbkp_shares=\"2\"\n", ERR_BAD_FORMAT,
         "Duplicated set name [a], errno=[0x4000]"},
        {"empty name", "[a]\n[]\n\tbkp_shares=\"1\"\n", ERR_BAD_PARAMETERS,
         "VEXANetBkpConfAlloc() failed!! szCurSetName=[], idx=[1], errno=[0x0D00]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boardtest::SyslogClear();
        boardtest::WriteFile(kNet, c.file);
        void *unset = nullptr;
        // sets first points at a non-null local, so the null check that follows shows the reader
        // clears it on failure.
        void **sets = &unset;
        EXPECT_EQ(VEXABackupConfGetAll(&sets, BACKUP_TYPE_NETBKP), -1);
        EXPECT_EQ(VLIBErrGet(), c.error);
        EXPECT_EQ(sets, nullptr);
        EXPECT_TRUE(Logged("backup_conf_get_all:", c.log)) << Errors();
    }
    // Writing into such a file cannot pick one of two sets of a name.
    boardtest::WriteFile(kNet, cases[0].file);
    char a[] = "a";
    const VEXANETBKP r = NetRecord(a);
    // With two sections named "a", the writer refuses with ERR_BAD_FORMAT and leaves the file byte
    // for byte.
    EXPECT_EQ(VEXANetBkpConfSetOne("a", &r), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_FORMAT);
    EXPECT_EQ(boardtest::ReadFile(kNet), cases[0].file);
}

TEST_F(BackupSets, FilesWithoutSetsGiveNoArray) {
    // The cases are a missing file, an empty file, a comment-only file, and a file whose only
    // header does not parse. Each gives 0 sets and a null array.
    const char *files[] = {nullptr, "", "# nothing yet\n", "[" "bad]x]\n\tbkp_shares=\"1\"\n"};
    for (const char *file : files) {
        SCOPED_TRACE(file ? file : "(missing)");
        // The missing-file case works only because SetUp removed the local file and that case
        // comes first.
        if (file) boardtest::WriteFile(kLocal, file);
        void *unset = nullptr;
        void **sets = &unset;
        EXPECT_EQ(VEXABackupConfGetAll(&sets, BACKUP_TYPE_LOCALBKP), 0);
        EXPECT_EQ(sets, nullptr);
    }
    // A missing file counts 0 sections, while a null path is refused with -1.
    EXPECT_EQ(VEXABackupConfSectionCount("/etc/no-such-file.conf"), 0);
    EXPECT_EQ(VEXABackupConfSectionCount(nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(VEXABackupConfGetAll(nullptr, BACKUP_TYPE_NETBKP), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(BackupSets, WriteThatFailsLeavesTheFile) {
    const std::string file = "[a]\n\tbkp_shares=\"1\"\n";
    boardtest::WriteFile(kNet, file);
    // This makes renames onto the network set file fail, so the writer's final replace step fails.
    boardtest::SetKernelState("fault.rename", std::string(kNet) + " 5");
    char a[] = "a";
    const VEXANETBKP r = NetRecord(a);
    EXPECT_EQ(VEXANetBkpConfSetOne("a", &r), -1);
    // The error code is taken right after the failing call, before the kernel state is cleared.
    const int error = VLIBErrGet();
    boardtest::ClearKernelState("fault.rename");
    EXPECT_EQ(error, ERR_RENAME_FAILED);
    EXPECT_TRUE(Logged("netbkp_conf_set_one:", "ErrVLIBFileSetSection() failed!! szFile=[/etc/vexanetbkp.conf], "
                                              "old_section=[a], new_section=[a], errno=[0x2800]"))
        << Errors();
    // The file keeps its old text, and no file starting with "vexanetbkp.conf." is left in /etc.
    EXPECT_EQ(boardtest::ReadFile(kNet), file);
    for (const std::string &name : boardtest::ListDirectory("/etc")) {
        EXPECT_NE(name.rfind("vexanetbkp.conf.", 0), 0u) << name; // no temporary file left
    }
}

// Records are single blocks with copies of their texts.
TEST_F(BackupSets, AllocatorsCopyTheSection) {
    // One hash feeds both allocators, and each takes the keys its record knows. "x1" is not a
    // number and "esata" maps to its destination.
    SzHash *psh = PslVLIBSzHashAlloc(0);
    ASSERT_NE(psh, nullptr);
    ASSERT_GE(VLIBSzHashSetValue(&psh, "bkp_shares", "a,b"), 0);
    ASSERT_GE(VLIBSzHashSetValue(&psh, "last_bkp_status", "x1"), 0);
    ASSERT_GE(VLIBSzHashSetValue(&psh, "dest_type", "esata"), 0);
    VEXANETBKP *net = VEXANetBkpConfAlloc("n", psh);
    VEXALOCALBKP *local = VEXALocalBkpConfAlloc("l", psh);
    // The hash is changed and then freed before the records are read. The records still show
    // "a,b", so they hold their own copies of the texts.
    ASSERT_GE(VLIBSzHashSetValue(&psh, "bkp_shares", "changed"), 0);
    VLIBSzHashFree(psh);
    ASSERT_NE(net, nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_STREQ(net->szShares, "a,b");
    EXPECT_EQ(net->lastBkpStatus, 0); // not a number
    EXPECT_STREQ(local->szShares, "a,b");
    EXPECT_EQ(local->destType, LOCALBKP_DEST_ESATA);
    // Each record is one allocation, so a single free releases the record and its texts.
    std::free(net);
    std::free(local);

    // A null hash gives a record of defaults, including server_type 1.
    VEXANETBKP *defaults = VEXANetBkpConfAlloc("d", nullptr);
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->serverType, 1);
    std::free(defaults);
    // A null or empty name is refused by both allocators with ERR_BAD_PARAMETERS.
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(VEXANetBkpConfAlloc(name, nullptr), nullptr);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(VEXALocalBkpConfAlloc(name, nullptr), nullptr);
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    }
}

TEST_F(BackupSets, FreeAllKnowsTwoTypes) {
    boardtest::WriteFile(kLocal, "[a]\n[b]\n");
    void **sets = nullptr;
    ASSERT_EQ(VEXABackupConfGetAll(&sets, BACKUP_TYPE_LOCALBKP), 2);
    // Type 2 is neither backup type, so the call logs and frees nothing. The array is then freed
    // with its real type.
    VEXABackupConfFreeAll(sets, 2, 2);
    EXPECT_TRUE(Logged("backup_conf_free_all:", "Failed to free backup conf struct due to bad backup type [2]!"))
        << Errors();
    VEXABackupConfFreeAll(sets, 2, BACKUP_TYPE_LOCALBKP);
    // A null array is passed with a count of 2, and the test expects the call to return.
    VEXABackupConfFreeAll(nullptr, 2, BACKUP_TYPE_LOCALBKP);
}

} // namespace
