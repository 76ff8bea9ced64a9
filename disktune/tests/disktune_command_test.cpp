// The command's algorithm with recording library calls: what it calls, in
// which order and with what, what it prints, and its exit status.
#include "disktune.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// What the fake library answers, and what it was asked.
struct Fake {
    bool raid = true;
    bool allocFails = false;
    std::vector<std::string> arrays; // what the enumeration finds
    int enumResult = 0;              // < 0: fails (after adding the arrays)
    bool enumReplacesList = false;   // the enumeration moves the list to a new block
    std::vector<std::string> failing; // paths whose tuning fails

    std::vector<std::string> calls;
    // Set by the allocation and again when the enumeration moves the list, so it always names the
    // block the command should free last.
    SzList *allocated = nullptr; // the list the command holds last
    std::vector<const void *> freed;
    int bannerArgc = -1;
    char **bannerArgv = nullptr;
};
// The library's entries are captureless lambdas turned into plain function pointers, so they reach
// each test's state only through this global, which RunCommand sets before every run.
Fake *gFake = nullptr;

// Exact string match, shared by the array and the disk tuning fakes.
bool Fails(const char *path) {
    for (auto &f : gFake->failing)
        if (f == path) return true;
    return false;
}

// Positional aggregate initialization: the lambdas must follow the order of the fields of Calls,
// from supportRaid to banner.
const disktune::Calls kFakeCalls = {
    [] {
        gFake->calls.push_back("VEXASupportRAID");
        return gFake->raid ? 1 : 0;
    },
    [](int cb) -> SzList * {
        gFake->calls.push_back("PslVLIBSzListAlloc " + std::to_string(cb));
        if (gFake->allocFails) {
            // Sets the library's error code so the command's VLIBErrGet call reads it back into
            // its allocation message.
            VLIBErrSetCode(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        return gFake->allocated = PslVLIBSzListAlloc(cb);
    },
    [](SzList **ppsl) {
        gFake->calls.push_back("RAIDPathEnum");
        if (gFake->enumReplacesList) {
            // The old block is freed with the real function, not the recording one, so freed lists
            // only what the command itself frees.
            SzList *grown = PslVLIBSzListAlloc(4096);
            VLIBSzListFree(*ppsl);
            *ppsl = gFake->allocated = grown;
        }
        // The arrays are added even when enumResult makes the enumeration fail, so the failure
        // path still holds a non-empty list.
        for (auto &a : gFake->arrays) VLIBSzListPush(ppsl, a.c_str());
        return gFake->enumResult < 0 ? gFake->enumResult : static_cast<int>(gFake->arrays.size());
    },
    [](const SzList *psl, int index) { return SzVLIBSzListGet(psl, index); },
    [](const char *path) {
        gFake->calls.push_back(std::string("VEXARAIDMdTuningPerformance ") + path);
        return Fails(path) ? -1 : 0;
    },
    [](const char *path) {
        gFake->calls.push_back(std::string("VEXADiskTuningPerformance ") + path);
        return Fails(path) ? -1 : 0;
    },
    [](SzList *psl) {
        gFake->calls.push_back("VLIBSzListFree");
        gFake->freed.push_back(psl);
        VLIBSzListFree(psl);
    },
    [] {
        gFake->calls.push_back("VLIBErrGet");
        return VLIBErrGet();
    },
    [](int argc, char *argv[]) {
        gFake->calls.push_back("banner");
        gFake->bannerArgc = argc;
        gFake->bannerArgv = argv;
        return 0;
    },
};

struct Result {
    int status;
    std::string out;
};

// Builds a null-terminated argv whose first entry is the command name; argc counts it but not the
// terminator, so {"x", "y"} gives argc 3.
Result RunCommand(Fake &fake, std::vector<std::string> args = {}) {
    gFake = &fake;
    std::vector<char *> argv;
    std::string name = "disktune";
    argv.push_back(name.data());
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    Result result;
    result.status = disktune::Run(static_cast<int>(argv.size() - 1), argv.data(), kFakeCalls, out);
    // The memstream's text and size are only settled after the stream is flushed or closed, so it
    // is closed before they are read.
    std::fclose(out);
    result.out.assign(text, size);
    std::free(text);
    if (fake.bannerArgv) {
        EXPECT_EQ(fake.bannerArgv, argv.data()); // passed on unchanged
    }
    return result;
}

TEST(DiskTune, AnyArgumentShowsTheBannerAndTunesNothing) {
    // Even one empty argument makes argc 2, which is enough for the banner path.
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--help"}, {"x", "y"}, {""}}) {
        SCOPED_TRACE(args.front());
        Fake fake;
        auto r = RunCommand(fake, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(fake.calls, ElementsAre("banner"));
        EXPECT_EQ(fake.bannerArgc, static_cast<int>(args.size()) + 1);
    }
}

TEST(DiskTune, OnlySystemArraysTuneNothing) {
    Fake fake;
    // Only system arrays: the list is still allocated, enumerated and freed, but no tuning call is
    // made.
    fake.arrays = {"/dev/md0", "/dev/md1"};
    auto r = RunCommand(fake);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(fake.calls,
                ElementsAre("VEXASupportRAID", "PslVLIBSzListAlloc 512", "RAIDPathEnum", "VLIBSzListFree"));
}

TEST(DiskTune, DataArraysAreTunedInListOrderAndFailuresReported) {
    Fake fake;
    // Only exact system paths are skipped: md10 and md01-like names are data.
    fake.arrays = {"/dev/md3", "/dev/md0", "/dev/md2", "/dev/md1", "/dev/md10", "/dev/md1 ", "/dev/md11"};
    fake.failing = {"/dev/md2", "/dev/md10"};
    auto r = RunCommand(fake);
    // Tuning failures are printed but leave the exit status at 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Failed to tunning raid device: /dev/md2.\n"
                     "Failed to tunning raid device: /dev/md10.\n");
    EXPECT_THAT(fake.calls, ElementsAre("VEXASupportRAID", "PslVLIBSzListAlloc 512", "RAIDPathEnum",
                                        "VEXARAIDMdTuningPerformance /dev/md3", "VEXARAIDMdTuningPerformance /dev/md2",
                                        "VEXARAIDMdTuningPerformance /dev/md10",
                                        "VEXARAIDMdTuningPerformance /dev/md1 ",
                                        "VEXARAIDMdTuningPerformance /dev/md11", "VLIBSzListFree"));
}

TEST(DiskTune, ListFailuresEndWithStatusOne) {
    struct Case {
        const char *name;
        bool allocFails;
        bool enumReplacesList;
        std::vector<std::string> calls;
        const char *out;
    } cases[] = {
        {"allocation", true, false, {"VEXASupportRAID", "PslVLIBSzListAlloc 512", "VLIBErrGet"},
         "Failed to allocate list, errno=0x200.\n"},
        {"enumeration", false, false, {"VEXASupportRAID", "PslVLIBSzListAlloc 512", "RAIDPathEnum", "VLIBSzListFree"},
         "Failed to enum RAID on system.\n"},
        {"enumeration after moving the list", false, true,
         {"VEXASupportRAID", "PslVLIBSzListAlloc 512", "RAIDPathEnum", "VLIBSzListFree"},
         "Failed to enum RAID on system.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        fake.allocFails = c.allocFails;
        fake.enumReplacesList = c.enumReplacesList;
        fake.arrays = {"/dev/md2"};
        // Every case fails the enumeration after it added /dev/md2, so no tuning call may follow;
        // the allocation case stops before listing at all and frees nothing.
        fake.enumResult = -1;
        auto r = RunCommand(fake);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_THAT(fake.calls, ElementsAreArray(c.calls));
        // The block freed is the one the enumeration left.
        if (!c.allocFails) {
            // In the moved case allocated already points at the grown block, so this checks that
            // the command frees the pointer the enumeration wrote back rather than its first one.
            EXPECT_THAT(fake.freed, ElementsAre(fake.allocated));
        }
    }
}

TEST(DiskTune, ListMovedByTheEnumerationIsTheOneFreed) {
    Fake fake;
    fake.enumReplacesList = true;
    fake.arrays = {"/dev/md2"};
    EXPECT_EQ(RunCommand(fake).status, 0);
    EXPECT_THAT(fake.freed, ElementsAre(fake.allocated));
    // Index 3 follows VEXASupportRAID, the allocation and the enumeration, so the moved list's
    // entry is tuned first.
    EXPECT_EQ(fake.calls.at(3), "VEXARAIDMdTuningPerformance /dev/md2");
}

TEST(DiskTune, WithoutRaidOnlyTheDataDiskIsTunedAndNoListMade) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        Fake fake;
        fake.raid = false;
        if (fails) fake.failing = {"/dev/hda3"};
        auto r = RunCommand(fake);
        EXPECT_EQ(r.status, 0);
        // The disk failure message ends without the period that the array failure message has.
        EXPECT_EQ(r.out, fails ? "Failed to tunning disk: /dev/hda3\n" : "");
        // Without RAID no list is allocated or freed.
        EXPECT_THAT(fake.calls, ElementsAre("VEXASupportRAID", "VEXADiskTuningPerformance /dev/hda3"));
    }
}

} // namespace
