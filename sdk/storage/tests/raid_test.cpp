// Disk partitions through the board's sfdisk, and the information record of
// the md device /dev/md0: level, sizes, rebuild state, members and status.
#include "board_test.h"
#include "command_record.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

using boardtest::ClearKernelState;
using boardtest::FileExists;
using boardtest::ReadFile;
using boardtest::SetKernelState;
using boardtest::WriteFile;

namespace {

// ---- Helpers ----------------------------------------------------------------

// The argument vectors sfdisk was called with since the last call.
std::vector<std::vector<std::string>> TakeSfdiskCalls() {
    // Reads the board's command record, one command line per line, and keeps only calls whose
    // first word is /sbin/sfdisk. A missing record file means no calls.
    std::vector<std::vector<std::string>> calls;
    if (!FileExists(boardsim::kCommandRecordPath)) return calls;
    std::string content = ReadFile(boardsim::kCommandRecordPath);
    std::string_view rest = content;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        auto words = boardsim::ParseCommandLine(rest.substr(0, nl));
        // For a last line without a line feed, nl is npos: substr(0, npos) takes the rest, and
        // rest becomes empty, which ends the loop.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (words && words->front() == "/sbin/sfdisk") calls.push_back(*words);
    }
    // Emptying the record means the next call returns only newer calls. Tests call this first to
    // discard earlier ones.
    WriteFile(boardsim::kCommandRecordPath, "");
    return calls;
}

// TEXT as a regular expression that matches only itself.
std::string Quote(const std::string &text) {
    // Puts a backslash before each regex metacharacter; $& in the replacement is the matched
    // character. For example "a.b" becomes "a\.b", while "/dev/md0" stays as it is.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Whether some debug line of the library matches "raid_info_get:<line> TEXT".
bool DebugLogged(const std::string &textRegex) {
    // regex_match must cover the whole message. The \d+ absorbs the line number the library logs,
    // so the expected texts do not depend on it.
    const std::regex line("raid_info_get:\\d+ " + textRegex);
    for (const auto &message : boardtest::SyslogMessages(LOG_DEBUG))
        if (std::regex_match(message, line)) return true;
    return false;
}

struct Member {
    std::string name;
    // nullopt means the file is not created, which lets the tests cover members whose files cannot
    // be opened.
    std::optional<std::string> state; // no state file when missing
    std::optional<std::string> slot;  // no slot file when missing
};

// The md0 sysfs directory on the board, where the library looks for dev-* member directories.
const char *const kMemberDir = "/sys/block/md0/md";

// Replaces the member directories of md0.
void SetMembers(const std::vector<Member> &members) {
    namespace fs = std::filesystem;
    // Only dev-* entries are removed; other files of the md directory stay. Each state or slot
    // file is then written with a trailing line feed.
    for (const auto &entry : fs::directory_iterator(kMemberDir))
        if (entry.path().filename().string().starts_with("dev-")) fs::remove_all(entry.path());
    for (const auto &m : members) {
        const std::string dir = std::string(kMemberDir) + "/dev-" + m.name;
        fs::create_directory(dir);
        if (m.state) WriteFile(dir + "/state", *m.state + "\n");
        if (m.slot) WriteFile(dir + "/slot", *m.slot + "\n");
    }
}

struct InfoDeleter {
    void operator()(RaidInfo *info) const { VEXARaidInfoFree(info); }
};
using InfoPtr = std::unique_ptr<RaidInfo, InfoDeleter>;

// VEXARaidInfoGet on /dev/md0; expects the given result.
InfoPtr GetMd0(int expected = 1) {
    // raw starts as a non-null value, so the check below proves that VEXARaidInfoGet clears
    // *ppInfo whenever it does not return a record.
    RaidInfo *raw = reinterpret_cast<RaidInfo *>(0x1);
    const int rc = VEXARaidInfoGet("/dev/md0", &raw);
    EXPECT_EQ(rc, expected);
    // Only the result 1 comes with a record. Both 0 (no running array) and -1 leave the pointer
    // null.
    if (rc != 1) {
        EXPECT_EQ(raw, nullptr);
        return nullptr;
    }
    return InfoPtr(raw);
}

std::vector<std::pair<std::string, uint32_t>> MemberList(const RaidInfo *info) {
    std::vector<std::pair<std::string, uint32_t>> list;
    // The pairs come in the order the list was built, which is the reverse of the directory order.
    for (const RaidDisk *d = info->pDiskList; d; d = d->pNext) list.emplace_back(d->szPath, d->state);
    return list;
}

// ---- RCPartitionConfigs --------------------------------------------------------

TEST(PartitionConfigs, ReadsStartSectorsAndTypeOfThePartition) {
    // Discards calls recorded by earlier tests.
    TakeSfdiskCalls();
    // The board's disk: hda1 the system partition, hda2 swap, hda3 the data.
    struct Case {
        int number;
        const char *disk;
        int64_t sectors;
        uint64_t start;
        unsigned int type;
    };
    // Disk names with or without "/dev/" both reach sfdisk as "/dev/hda", as the vector checked
    // below shows.
    const Case cases[] = {
        {1, "/dev/hda", 530082, 63, 0x83},
        {2, "hda", 803187, 530145, 0x82},
        {3, "/dev/hda", 975434733, 1333332, 0x83},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        uint64_t start = 0;
        unsigned int type = 0;
        EXPECT_EQ(RCPartitionConfigs(c.number, c.disk, &start, &type), c.sectors);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(type, c.type);
        const auto calls = TakeSfdiskCalls();
        ASSERT_EQ(calls.size(), 1u);
        // The expected call is exactly five words, with the partition number joined to -N.
        EXPECT_EQ(calls[0], (std::vector<std::string>{"/sbin/sfdisk", "-l", "-uS",
                                                      "-N" + std::to_string(c.number), "/dev/hda"}));
    }
    // The outputs are optional.
    EXPECT_EQ(RCPartitionConfigs(1, "hda", nullptr, nullptr), 530082);
}

TEST(PartitionConfigs, LinesOfTheOldFormat) {
    struct Case {
        const char *name;
        std::string line; // what sfdisk prints for hda5
        int64_t sectors;  // -1: refused
        uint64_t start;
        unsigned int type;
    };
    // Fields are split on blanks or TABs. The count is the fourth field taken as a 64-bit value,
    // and the type is the fifth read as hex ("fd" gives 0xfd). The last two cases: "/dev/hda5" is
    // 9 characters, plus 36 blanks is 45, plus "2048 4095 2048 " is 60, so "83" fills characters
    // 61-62 and a blank is the 63rd. With 37 blanks that blank is the 64th, beyond what is read,
    // so nothing follows the type and the line is refused.
    const Case cases[] = {
        {"blanks", "/dev/hda5   2048  4095  2048  fd  Linux raid autodetect", 2048, 2048, 0xfd},
        {"tabs", "/dev/hda5\t2048\t4095\t2048\tfd\tLinux", 2048, 2048, 0xfd},
        {"64-bit count", "/dev/hda5 2048 9000000000 8999997953 83 Linux", 8999997953LL, 2048, 0x83},
        {"type then a blank only", "/dev/hda5 2048 4095 2048 83 ", 2048, 2048, 0x83},
        {"type ends the line", "/dev/hda5 2048 4095 2048 83", -1, 0, 0},
        {"four fields", "/dev/hda5 2048 4095 2048", -1, 0, 0},
        {"one field", "/dev/hda5", -1, 0, 0},
        {"blank line", "   ", -1, 0, 0},
        {"no output", "", -1, 0, 0},
        {"not a number", "/dev/hda5 start 4095 2048 83 Linux", -1, 0, 0},
        {"negative count", "/dev/hda5 2048 4095 -2048 83 Linux", -1, 0, 0},
        {"count beyond 64 bits", "/dev/hda5 2048 4095 99999999999999999999 83 Linux", -1, 0, 0},
        {"type not hexadecimal", "/dev/hda5 2048 4095 2048 zz Linux", -1, 0, 0},
        // Only the first 63 characters are read: the type must come within.
        {"type within 63 characters", "/dev/hda5" + std::string(36, ' ') + "2048 4095 2048 83 Linux", 2048, 2048,
         0x83},
        {"type at the 63rd character", "/dev/hda5" + std::string(37, ' ') + "2048 4095 2048 83 Linux", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetKernelState("sfdisk.hda.5", c.line);
        // 77 is set in advance so the failure branch can show the outputs were left untouched.
        uint64_t start = 77;
        unsigned int type = 77;
        EXPECT_EQ(RCPartitionConfigs(5, "/dev/hda", &start, &type), c.sectors);
        if (c.sectors >= 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(type, c.type);
        } else {
            // Nothing half-filled on failure.
            EXPECT_EQ(start, 77u);
            EXPECT_EQ(type, 77u);
        }
    }
    // For partition 9 the board's sfdisk prints nothing, so no line is read and the call fails.
    ClearKernelState("sfdisk.hda.5");
    // A partition sfdisk does not know: it prints nothing.
    EXPECT_EQ(RCPartitionConfigs(9, "/dev/hda", nullptr, nullptr), -1);
}

TEST(PartitionConfigs, BadArgumentsAndDiskNamesThatAreNotCommands) {
    TakeSfdiskCalls();
    // Partition numbers below 1 are refused before sfdisk runs, as the empty call list checked
    // below confirms.
    EXPECT_EQ(RCPartitionConfigs(0, "/dev/hda", nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(RCPartitionConfigs(-1, "/dev/hda", nullptr, nullptr), -1);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(TakeSfdiskCalls().empty());

    // The disk name reaches sfdisk as one argument; no shell reads it.
    unlink("/tmp/partition-injected");
    // Everything after "/dev/" is a single argv entry. sfdisk knows no such disk, so the call
    // fails, and the file is never created because no shell splits at the ";".
    EXPECT_EQ(RCPartitionConfigs(1, "hda; touch /tmp/partition-injected", nullptr, nullptr), -1);
    EXPECT_FALSE(FileExists("/tmp/partition-injected"));
    const auto calls = TakeSfdiskCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].back(), "/dev/hda; touch /tmp/partition-injected");
}

// ---- VEXARaidInfoGet: arguments and paths ---------------------------------------

TEST(RaidInfo, ArgumentsAndPaths) {
    RaidInfo *info = nullptr;
    EXPECT_EQ(VEXARaidInfoGet(nullptr, &info), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(VEXARaidInfoGet("/dev/md0", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);

    // Each path fails ParseMdPath. "/dev/md" has no digits, "mdx" has a letter, "md0p1" has
    // trailing text and "md0" lacks the prefix. In "md-1" the "-" is no digit, and "md99999999999"
    // does not fit an int, so from_chars reports it out of range.
    for (const char *path : {"/dev/sda", "/dev/md", "/dev/mdx", "/dev/md0p1", "md0", "/dev/md-1",
                             "/dev/md99999999999"}) {
        SCOPED_TRACE(path);
        boardtest::SyslogClear();
        EXPECT_EQ(VEXARaidInfoGet(path, &info), -1);
        EXPECT_EQ(VLIBErrGet(), ERR_INVALID_PATH);
        // The error is recorded under the module name "raid_info_get".
        EXPECT_STREQ(VLIBErrGetFile(), "raid_info_get");
        EXPECT_EQ(info, nullptr);
        // Quote makes the path match literally; "errno=.*" accepts whatever text %m produces.
        EXPECT_TRUE(DebugLogged("invalide path " + Quote(path) + ", errno=.*"));
    }

    // Of the right form, but no such device on the board.
    boardtest::SyslogClear();
    // "/dev/md7" passes the path check, but open fails, so the error is ERR_OPEN_FAILED.
    EXPECT_EQ(VEXARaidInfoGet("/dev/md7", &info), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_TRUE(DebugLogged("Failed to open /dev/md7, errno=.*"));
    // Freeing a null record does nothing.
    VEXARaidInfoFree(nullptr);
}

// ---- VEXARaidInfoGet: the record ----------------------------------------------------

class Md0 : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears every md0 key so each test starts from the board's default array, which the
        // record test below reads as level 1 with two slots. The members are the in-sync sda3 and
        // sdb3.
        for (const char *key : {"md0.active", "md0.level", "md0.raid_disks", "md0.size", "md0.array_kib", "md0.sync"})
            ClearKernelState(key);
        SetMembers({{"sda3", "in_sync", "0"}, {"sdb3", "in_sync", "1"}});
        boardtest::SyslogClear();
    }
};

TEST_F(Md0, RecordOfARunningMirror) {
    // 5497558138880 bytes is 5 * 2^40. size comes from BLKGETSIZE64 as 64-bit bytes, while
    // arraySize is array.size in KiB times 1024. 2097152 KiB gives 2147483648 bytes, which is
    // beyond 32 bits, so the product must be computed in 64 bits.
    SetKernelState("md0.size", "5497558138880"); // 5 TiB: beyond 32 bits of KiB
    SetKernelState("md0.array_kib", "2097152");
    auto info = GetMd0();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mdNumber, 0);
    EXPECT_STREQ(info->szPath, "/dev/md0");
    EXPECT_EQ(info->level, static_cast<uint32_t>(RAID_LEVEL_1));
    EXPECT_EQ(info->status, static_cast<uint32_t>(RAID_STATUS_NORMAL));
    EXPECT_EQ(info->rebuildState, static_cast<uint32_t>(RAID_REBUILD_NONE));
    EXPECT_EQ(info->size, 5497558138880ULL);
    EXPECT_EQ(info->arraySize, 2097152ULL * 1024);
    EXPECT_EQ(info->raidDisks, 2u);
    // Each member goes to the front: the list runs opposite to the directory.
    EXPECT_EQ(MemberList(info.get()),
              (std::vector<std::pair<std::string, uint32_t>>{{"/dev/sdb3", 0}, {"/dev/sda3", 0}}));
    // The first member is "/dev/sdb3", whose last character is a digit, so it has no disk index.
    EXPECT_EQ(info->diskIndex, -1);
}

TEST_F(Md0, LevelCodes) {
    struct Case {
        const char *level;
        uint32_t code;
    };
    // "4" and "10" have no code. The level becomes 0 and a debug line is logged, but the record is
    // still returned with 1.
    for (const Case &c : {Case{"0", RAID_LEVEL_0}, Case{"1", RAID_LEVEL_1}, Case{"5", RAID_LEVEL_5},
                          Case{"6", RAID_LEVEL_6}, Case{"-1", RAID_LEVEL_LINEAR}, Case{"4", 0}, Case{"10", 0}}) {
        SCOPED_TRACE(c.level);
        SetKernelState("md0.level", c.level);
        boardtest::SyslogClear();
        auto info = GetMd0();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->level, c.code);
        EXPECT_EQ(DebugLogged(std::string("Not supported RAID level: ") + c.level), c.code == 0);
    }
}

TEST_F(Md0, RebuildState) {
    struct Case {
        const char *sync;
        uint32_t state, done, total;
    };
    // The sync values are the due flag, the blocks done and the blocks in all. A due flag of 0
    // gives NONE and leaves done and total at 0, even for "0,5,9". A set flag with done nonzero
    // gives RUNNING, and both values are copied unchanged, up to 4294967295. Done 0 gives PENDING.
    for (const Case &c : {Case{"0,0,0", RAID_REBUILD_NONE, 0, 0}, Case{"0,5,9", RAID_REBUILD_NONE, 0, 0},
                          Case{"1,500,1000", RAID_REBUILD_RUNNING, 500, 1000},
                          Case{"1,4294967295,4294967295", RAID_REBUILD_RUNNING, 4294967295u, 4294967295u},
                          Case{"1,0,1000", RAID_REBUILD_PENDING, 0, 0}}) {
        SCOPED_TRACE(c.sync);
        SetKernelState("md0.sync", c.sync);
        auto info = GetMd0();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->rebuildState, c.state);
        EXPECT_EQ(info->rebuildDone, c.done);
        EXPECT_EQ(info->rebuildTotal, c.total);
    }

    // A kernel without the sync status request.
    SetKernelState("md0.sync", "none");
    // The request fails with an errno other than ENODEV, so the result is ERR_FAILED and -1.
    GetMd0(-1);
    EXPECT_EQ(VLIBErrGet(), ERR_FAILED);
    EXPECT_TRUE(DebugLogged("Failed to ioctl for sync status, errno=.*"));
    // This second line is RaidInfoGet's own message for the sync step, which uses the disk-list
    // wording.
    EXPECT_TRUE(DebugLogged("Failed to get disk list for /dev/md0, errno=0X8000"));
}

TEST_F(Md0, InactiveArrayIsNotAnError) {
    // No array is running: the result is 0 with ERR_NO_SUCH_FILE recorded, and no record.
    SetKernelState("md0.active", "no");
    GetMd0(0);
    EXPECT_EQ(VLIBErrGet(), ERR_NO_SUCH_FILE);
    EXPECT_STREQ(VLIBErrGetFile(), "raid_info_get");
}

TEST_F(Md0, MemberStates) {
    struct Case {
        const char *state;
        std::optional<std::string> slot;
        uint32_t code;
    };
    // MemberState looks for substrings in a fixed order: faulty, error, in_sync, spare. So
    // "faulty,in_sync" is faulty and "in_sync,error" is an error. The slot file is read only for a
    // spare: "none" gives SPARE_NONE, and any other text gives SPARE_SLOT. Unknown or empty states
    // count as in sync.
    const Case cases[] = {
        {"in_sync", "0", RAID_DISK_IN_SYNC},
        {"faulty", "0", RAID_DISK_FAULTY},
        {"faulty,in_sync", "0", RAID_DISK_FAULTY}, // faulty wins
        {"in_sync,error", "0", RAID_DISK_ERROR},
        {"write_mostly,in_sync", "0", RAID_DISK_IN_SYNC},
        {"spare", "none", RAID_DISK_SPARE_NONE},
        {"spare", "2", RAID_DISK_SPARE_SLOT},
        {"blocked", std::nullopt, RAID_DISK_IN_SYNC}, // any other state
        {"", std::nullopt, RAID_DISK_IN_SYNC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.state) + " slot " + c.slot.value_or("-"));
        SetMembers({{"sdc3", c.state, c.slot}});
        auto info = GetMd0();
        ASSERT_TRUE(info);
        EXPECT_EQ(MemberList(info.get()), (std::vector<std::pair<std::string, uint32_t>>{{"/dev/sdc3", c.code}}));
    }
}

TEST_F(Md0, MemberFilesThatCannotBeRead) {
    struct Case {
        const char *name;
        std::vector<Member> members;
        int error;
    };
    // In the first case sda3 is built before sdb3 fails to open its state file. sda3 stays in the
    // record and is freed with it. "sd.3" matches either member. The three lines come from
    // CreateDisk, BuildDiskList and RaidInfoGet in turn.
    const Case cases[] = {
        {"no state file", {{"sda3", "in_sync", "0"}, {"sdb3", std::nullopt, std::nullopt}}, ERR_OPEN_FAILED},
        {"spare without a slot file", {{"sda3", "spare", std::nullopt}}, ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetMembers(c.members);
        boardtest::SyslogClear();
        GetMd0(-1);
        EXPECT_EQ(VLIBErrGet(), c.error);
        EXPECT_TRUE(DebugLogged("Failed to get status from /sys/block/md0/md/dev-sd.3, errno=0X900"));
        EXPECT_TRUE(DebugLogged("Failed to create disk info from /sys/block/md0/md/dev-sd.3 ,errno=0X900"));
        EXPECT_TRUE(DebugLogged("Failed to get disk list for /dev/md0, errno=0X900"));
    }

    // A state "file" that is a directory cannot be read either.
    SetMembers({{"sda3", std::nullopt, std::nullopt}});
    // A directory opens as a state file, but fgets fails on it with ferror set, giving
    // ERR_READ_FAILED.
    std::filesystem::create_directory("/sys/block/md0/md/dev-sda3/state");
    GetMd0(-1);
    EXPECT_EQ(VLIBErrGet(), ERR_READ_FAILED);
}

TEST_F(Md0, DiskIndexFromTheFirstMember) {
    struct Case {
        const char *name;
        int index;
    };
    // The path must be "/dev/sd" plus exactly two lower-case letters, 9 characters in all; the
    // index is the first letter minus 'a'. So "sdab" gives 0, "sdcd" 2 and "sdzz" 25. "sda" is too
    // short, "sda3" ends in a digit, "sdabc" is too long, "hdab" has the wrong prefix and "sdA1"
    // has upper case.
    for (const Case &c : {Case{"sdab", 0}, Case{"sdcd", 2}, Case{"sdzz", 25}, Case{"sda", -1}, Case{"sda3", -1},
                          Case{"sdabc", -1}, Case{"hdab", -1}, Case{"sdA1", -1}}) {
        SCOPED_TRACE(c.name);
        SetMembers({{c.name, "in_sync", "0"}});
        auto info = GetMd0();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->diskIndex, c.index);
    }
    // The first member of the list is the last directory.
    SetMembers({{"sdab", "in_sync", "0"}, {"sdcd", "in_sync", "1"}});
    // sdab's directory is handled before sdcd's. Each member goes to the front, so sdcd comes
    // first and gives index 2.
    auto info = GetMd0();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->diskIndex, 2);
}

TEST_F(Md0, StatusFromMembersAndLevel) {
    struct Case {
        const char *name;
        const char *level;
        const char *slots;
        std::vector<const char *> states; // one member per state
        uint32_t status;
    };
    // Status is CRASHED with no members or any member in error. Otherwise missing is slots minus
    // in-sync members: 0 or less is NORMAL. Above that, a missing count beyond the tolerance is
    // CRASHED and anything else DEGRADED. The tolerance is slots-1 for RAID 1, 1 for RAID 5, 2 for
    // RAID 6 and 0 otherwise. "faulty,in_sync" counts as faulty, so 1 of 3 is in sync: 2 missing >
    // 1, CRASHED. RAID 1 with one of three left: 2 missing <= 2, DEGRADED.
    const Case cases[] = {
        {"RAID 5 complete", "5", "3", {"in_sync", "in_sync", "in_sync"}, RAID_STATUS_NORMAL},
        {"RAID 5 one of three missing", "5", "3", {"in_sync", "in_sync"}, RAID_STATUS_DEGRADED},
        {"RAID 5 two of three missing", "5", "3", {"in_sync"}, RAID_STATUS_CRASHED},
        {"RAID 5 faulty member", "5", "3", {"in_sync", "in_sync", "faulty"}, RAID_STATUS_DEGRADED},
        {"RAID 5 faulty and in_sync member", "5", "3", {"in_sync", "faulty,in_sync", "faulty"},
         RAID_STATUS_CRASHED},
        {"RAID 5 spare does not count", "5", "3", {"in_sync", "in_sync", "spare"}, RAID_STATUS_DEGRADED},
        {"RAID 5 member with errors", "5", "3", {"in_sync", "in_sync", "error"}, RAID_STATUS_CRASHED},
        {"RAID 1 one of three left", "1", "3", {"in_sync"}, RAID_STATUS_DEGRADED},
        {"RAID 1 none in sync", "1", "2", {"faulty", "faulty"}, RAID_STATUS_CRASHED},
        {"RAID 6 two missing", "6", "4", {"in_sync", "in_sync"}, RAID_STATUS_DEGRADED},
        {"RAID 6 three missing", "6", "4", {"in_sync"}, RAID_STATUS_CRASHED},
        {"RAID 0 one missing", "0", "2", {"in_sync"}, RAID_STATUS_CRASHED},
        {"linear complete", "-1", "2", {"in_sync", "in_sync"}, RAID_STATUS_NORMAL},
        {"more members than slots", "1", "1", {"in_sync", "in_sync"}, RAID_STATUS_NORMAL},
        {"no members", "1", "2", {}, RAID_STATUS_CRASHED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetKernelState("md0.level", c.level);
        SetKernelState("md0.raid_disks", c.slots);
        // Members are named sda3, sdb3 and so on by position, and each slot file holds that
        // position.
        std::vector<Member> members;
        for (const char *state : c.states)
            members.push_back({"sd" + std::string(1, static_cast<char>('a' + members.size())) + "3", state,
                               std::to_string(members.size())});
        SetMembers(members);
        auto info = GetMd0();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, c.status);
        // Every member appears in the list whatever its state, spares and faulty ones included.
        EXPECT_EQ(MemberList(info.get()).size(), c.states.size());
    }
}

} // namespace
