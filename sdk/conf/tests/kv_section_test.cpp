// Sections of settings files: reading a section into a map, adding,
// replacing and removing sections.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using boardtest::FileExists;
using boardtest::ReadFile;
using boardtest::WriteFile;

// SetUp empties this directory before each test, the same way as in the key-value tests.
const std::string kDir = "/etc/kvsection";
const std::string kFile = kDir + "/backup.conf";
// Names the same file as kFile, as a C string for the library calls.
const char *const kPath = "/etc/kvsection/backup.conf";

// Lets std::unique_ptr free a map with VLIBSzHashFree instead of delete.
struct MapFree {
    void operator()(SzHash *psh) const { VLIBSzHashFree(psh); }
};
using Map = std::unique_ptr<SzHash, MapFree>;

// Starts from an empty map and adds each pair. SetValue takes the address of the pointer, so the
// call may replace the map; that is why psh is passed as &psh.
Map MakeMap(std::initializer_list<std::pair<const char *, const char *>> entries) {
    SzHash *psh = PslVLIBSzHashAlloc(0);
    for (const auto &[key, value] : entries) EXPECT_GE(VLIBSzHashSetValue(&psh, key, value), 0);
    return Map(psh);
}

// "<absent>" keeps a missing key apart from a key stored with an empty value.
std::string Value(const Map &map, const char *key) {
    const char *value = SzVLIBSzHashGetValue(map.get(), key);
    return value ? value : "<absent>";
}

class KvSection : public testing::Test {
protected:
    void SetUp() override {
        mkdir(kDir.c_str(), 0755);
        for (auto &name : boardtest::ListDirectory(kDir)) unlink((kDir + "/" + name).c_str());
    }
    void TearDown() override {
        // Names starting with "backup.conf." would be temporary files left behind by an edit.
        for (auto &name : boardtest::ListDirectory(kDir)) EXPECT_FALSE(name.starts_with("backup.conf.")) << name;
    }
};

// Keys "share", "path" and "name" fall into buckets 28, 11 and 13 of a new
// map, so a map filled in that order is written path, name, share.
Map ShareMap() { return MakeMap({{"share", "public"}, {"path", "/volume1/p"}, {"name", "P"}}); }
// The body that ShareMap gives under the default format, in the bucket order described above.
const std::string kShareLines = "path=/volume1/p\nname=P\nshare=public\n";

// ---- Reading --------------------------------------------------------------------------

const std::string kSections =
    "top=0\n"
    "[share]\n"
    "path = \"/volume1/public\"\n"
    "# comment=ignored\n"
    "noequals\n"
    "=novalue\n"
    "empty=\n"
    " name = Public \n"
    "[share2]  \t\n"
    "path=/x\n"
    "[shared]\n"
    "x=1\n"
    "[tail\n"
    "after=bracket\n";

TEST_F(KvSection, GetSectionReadsTheBodyOfTheNamedSection) {
    WriteFile(kFile, kSections);
    Map map = MakeMap({});
    // The pointer is released so that GetSection may replace the map through &psh; reset then
    // takes back ownership of whatever pointer the call left.
    SzHash *psh = map.release();
    // The result is the number of entries in the map afterwards: path, empty and name. The comment
    // line, "noequals" and "=novalue" add nothing. An empty value counts here, unlike GetKeyValue,
    // and the quotes and surrounding spaces are stripped.
    EXPECT_EQ(VLIBFileGetSection(kPath, "share", &psh), 3);
    map.reset(psh);
    EXPECT_EQ(Value(map, "path"), "/volume1/public");
    EXPECT_EQ(Value(map, "empty"), "");
    EXPECT_EQ(Value(map, "name"), "Public");
    EXPECT_EQ(Value(map, "# comment"), "<absent>");
    EXPECT_EQ(Value(map, "top"), "<absent>");

    struct Case {
        const char *section;
        int count;
        const char *key;
        const char *value;
    } const cases[] = {
        {"share2", 1, "path", "/x"},       // header with trailing white space
        {"shared", 1, "x", "1"},           // "[tail" ends the body
        {"Share", 0, nullptr, nullptr},    // names are case-sensitive
        {"missing", 0, nullptr, nullptr},
        {"tail", 0, nullptr, nullptr},     // not a header
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        Map fresh = MakeMap({});
        SzHash *p = fresh.release();
        EXPECT_EQ(VLIBFileGetSection(kPath, c.section, &p), c.count);
        fresh.reset(p);
        if (c.key) {
            EXPECT_EQ(Value(fresh, c.key), c.value);
        }
    }
}

TEST_F(KvSection, GetSectionAddsToTheMapAndLetsItGrow) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += "key" + std::to_string(i) + "=" + std::string(100, 'v') + "\n";
    // 200 keys plus one 1 MiB value make the map grow well past its first size.
    WriteFile(kFile, "[big]\n" + body + "huge=" + std::string(1 << 20, 'h') + "\n");
    Map map = MakeMap({{"before", "1"}});
    SzHash *psh = map.release();
    // 202 is the map's size afterwards: the 200 keys, huge, and the "before" entry added
    // beforehand, which the read keeps.
    EXPECT_EQ(VLIBFileGetSection(kPath, "big", &psh), 202);
    map.reset(psh);
    EXPECT_EQ(Value(map, "before"), "1");
    EXPECT_EQ(Value(map, "key199"), std::string(100, 'v'));
    EXPECT_EQ(Value(map, "huge").size(), 1u << 20);
}

TEST_F(KvSection, GetSectionRejectsBadInput) {
    // The s suffix keeps the NUL inside the value line, which makes the read fail with
    // ERR_BAD_FORMAT.
    WriteFile(kFile, "[s]\nk=a\0b\n"s);
    Map map = MakeMap({});
    SzHash *psh = map.get();
    EXPECT_EQ(VLIBFileGetSection(kPath, "s", &psh), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_FORMAT);
    EXPECT_STREQ(VLIBErrGetFile(), "file_get_section");

    EXPECT_EQ(VLIBFileGetSection(nullptr, "s", &psh), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(VLIBFileGetSection(kPath, nullptr, &psh), -1);
    // A null map pointer is a bad argument.
    EXPECT_EQ(VLIBFileGetSection(kPath, "s", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(VLIBFileGetSection("/etc/kvsection/missing.conf", "s", &psh), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
}

// ---- Adding -----------------------------------------------------------------------------

TEST_F(KvSection, AddSectionAppendsInBucketOrder) {
    struct Case {
        const char *what;
        std::string content;
        const char *format;
        std::string expected;
    } const cases[] = {
        {"default format", "[a]\nk=1\n", nullptr, "[a]\nk=1\n[new]\n" + kShareLines},
        {"last line without line feed", "[a]\nk=1", nullptr, "[a]\nk=1\n[new]\n" + kShareLines},
        {"empty file", "", nullptr, "[new]\n" + kShareLines},
        {"indented quoted format", "", "\t%s=\"%s\"\n",
         "[new]\n\tpath=\"/volume1/p\"\n\tname=\"P\"\n\tshare=\"public\"\n"},
    };
    // The new header and its entries are appended after any content, with a line feed added first
    // when the last line lacks one, and the file is written in place.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        struct stat before {};
        ASSERT_EQ(stat(kPath, &before), 0);
        // The temporary map from ShareMap() lives until the end of the full expression, so the
        // pointer stays valid for the whole call.
        EXPECT_EQ(ErrVLIBFileAddSection(kPath, "new", ShareMap().get(), c.format), 1);
        EXPECT_EQ(ReadFile(kFile), c.expected);
        struct stat after {};
        ASSERT_EQ(stat(kPath, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino); // appended in place
    }
}

TEST_F(KvSection, AddSectionLeavesAnExistingSectionAlone) {
    const std::string content = "[a]\nk=1\n[new]  \nold=1\n";
    WriteFile(kFile, content);
    // A header that carries trailing spaces still counts as the existing [new]: the result is 0
    // and the file stays as it was.
    EXPECT_EQ(ErrVLIBFileAddSection(kPath, "new", ShareMap().get(), nullptr), 0);
    EXPECT_EQ(ReadFile(kFile), content);
    // Only a header names a section.
    EXPECT_EQ(ErrVLIBFileAddSection(kPath, "k=1", ShareMap().get(), nullptr), 1);
}

TEST_F(KvSection, AddSectionRefusesWhatWouldBreakTheFile) {
    const std::string content = "[a]\nk=1\n";
    Map badEntry = MakeMap({{"ok", "1"}, {"evil", "x\n[admin]\npassword=1"}});
    struct Case {
        const char *what;
        const char *path;
        const char *section;
        const SzHash *map;
        const char *format;
        int error;
    } const cases[] = {
        {"invalid format", kPath, "new", nullptr, "%s:%s\n", ERR_BAD_PARAMETERS},
        {"printf conversion", kPath, "new", nullptr, "%s=%x\n", ERR_BAD_PARAMETERS},
        {"line feed in an entry", kPath, "new", badEntry.get(), nullptr, ERR_BAD_PARAMETERS},
        {"line feed in the name", kPath, "new]\n[x", nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"null name", kPath, nullptr, nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"null path", nullptr, "new", nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"missing file", "/etc/kvsection/missing.conf", "new", nullptr, nullptr, ERR_OPEN_FAILED},
        {"directory", "/etc/kvsection", "new", nullptr, nullptr, ERR_OPEN_FAILED},
    };
    Map share = ShareMap();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, content);
        // A null map in a case means the valid ShareMap, so only the field under test is wrong.
        EXPECT_EQ(ErrVLIBFileAddSection(c.path, c.section, c.map ? c.map : share.get(), c.format), -1);
        EXPECT_EQ(VLIBErrGet(), c.error);
        EXPECT_EQ(ReadFile(kFile), content);
    }
    // Unlike SetKeyValue, AddSection does not create a missing file.
    EXPECT_FALSE(FileExists("/etc/kvsection/missing.conf"));
    // A null map is refused.
    EXPECT_EQ(ErrVLIBFileAddSection(kPath, "new", nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

// ---- Replacing and removing ----------------------------------------------------------

const std::string kBackup =
    "[a]\n"
    "k=1\n"
    "[old]\n"
    "x=1\n"
    "# keep me\n"
    "y=2\n"
    "[b]\n"
    "z=3\n";

// Every header with the old name is renamed, or kept with a null new name, and its key lines are
// replaced by the map. Comment lines stay at the end of the new body, and the file mode is kept.
TEST_F(KvSection, SetSectionReplacesTheBodyAndKeepsItsComments) {
    struct Case {
        const char *what;
        std::string content;
        const char *newName;
        std::string expected;
    } const cases[] = {
        {"renamed", kBackup, "renamed",
         "[a]\nk=1\n[renamed]\n" + kShareLines + "# keep me\n[b]\nz=3\n"},
        {"same name", kBackup, nullptr, "[a]\nk=1\n[old]\n" + kShareLines + "# keep me\n[b]\nz=3\n"},
        {"every header of the name", "[old]\nx=1\n[b]\n[old]\ny=2",
         "n", "[n]\n" + kShareLines + "[b]\n[n]\n" + kShareLines},
        {"last section without line feed", "[a]\n[old]\nx=1", "n", "[a]\n[n]\n" + kShareLines},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(kFile, c.content);
        ASSERT_EQ(chmod(kPath, 0600), 0);
        // Returns 1 even when two sections of that name are rewritten.
        EXPECT_EQ(ErrVLIBFileSetSection(kPath, "old", c.newName, ShareMap().get(), nullptr), 1);
        EXPECT_EQ(ReadFile(kFile), c.expected);
        struct stat st {};
        ASSERT_EQ(stat(kPath, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(KvSection, ModifySectionRemovesTheSectionButNotItsComments) {
    WriteFile(kFile, kBackup);
    // With no new name and no map, the header and every key line go, while "# keep me" stays.
    EXPECT_EQ(VLIBFileModifySection(kPath, "old", nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(ReadFile(kFile), "[a]\nk=1\n# keep me\n[b]\nz=3\n");
}

TEST_F(KvSection, SetSectionOfAMissingSectionChangesNothing) {
    WriteFile(kFile, kBackup);
    // An absent section gives 0 and ERR_NOT_FOUND and leaves the file as it was, for both calls.
    EXPECT_EQ(ErrVLIBFileSetSection(kPath, "none", "x", ShareMap().get(), nullptr), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(kFile), kBackup);
    EXPECT_EQ(VLIBFileModifySection(kPath, "none", nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(VLIBErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(kFile), kBackup);
}

TEST_F(KvSection, SetSectionRefusesBadArguments) {
    WriteFile(kFile, kBackup);
    Map badEntry = MakeMap({{"k", "v\nx=1"}});
    Map share = ShareMap();
    // Unlike ModifySection, SetSection refuses a null map.
    EXPECT_EQ(ErrVLIBFileSetSection(kPath, "old", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(VLIBErrGetFile(), "file_set_section");
    // A format with no final line feed is refused.
    EXPECT_EQ(ErrVLIBFileSetSection(kPath, "old", nullptr, share.get(), "%s=%s"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ErrVLIBFileSetSection(kPath, "old", "a\nb", share.get(), nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ErrVLIBFileSetSection(kPath, "old", nullptr, badEntry.get(), nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // A fifth argument of 2 is refused.
    EXPECT_EQ(VLIBFileModifySection(kPath, "old", nullptr, share.get(), 2, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // None of the refused calls above changed the file.
    EXPECT_EQ(ReadFile(kFile), kBackup);
    EXPECT_EQ(ErrVLIBFileSetSection("/etc/kvsection/missing.conf", "old", nullptr, share.get(), nullptr),
              -1);
    EXPECT_EQ(VLIBErrGet(), ERR_OPEN_FAILED);
}

// What one writes, the other reads back.
TEST_F(KvSection, AWrittenSectionReadsBack) {
    WriteFile(kFile, "[a]\nk=1\n");
    // A value holding " = " and one holding quotes test how the written lines split and strip on
    // reading.
    Map written = MakeMap({{"path", "/volume1/with = sign"}, {"empty", ""}, {"q", "\"quoted\""}});
    ASSERT_EQ(ErrVLIBFileAddSection(kPath, "set", written.get(), "\t%s=\"%s\"\n"), 1);
    Map read = MakeMap({});
    SzHash *psh = read.release();
    // 3 entries: the read splits at the first '=' only and strips just the outer pair of quotes
    // that the format added, so every value comes back exactly as written.
    EXPECT_EQ(VLIBFileGetSection(kPath, "set", &psh), 3);
    read.reset(psh);
    EXPECT_EQ(Value(read, "path"), "/volume1/with = sign");
    EXPECT_EQ(Value(read, "empty"), "");
    EXPECT_EQ(Value(read, "q"), "\"quoted\"");
}

} // namespace
