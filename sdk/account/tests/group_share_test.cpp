// The group and share databases: group lines and their member filtering,
// identifiers, updates and renames carried into the share lists, the Samba
// configuration parsed into share records and written back.
#include "account_fixture.h"

#include <cstring>
#include <memory>

namespace {

using accounttest::Account;

// Fixture: every test starts with the caches removed and fresh files: four users, a group file
// whose first line is an identifier header, a description file, and a single "public" share.
// TearDown removes the caches again so the next test reads its own files and not what this one
// cached.
class GroupShareDb : public ::testing::Test {
protected:
    void SetUp() override {
        accounttest::RemoveCaches();
        // "Bob" is stored with a capital while the group lines write "bob", which is why the tests
        // expect members spelled as the users are stored.
        accounttest::WriteUserFiles({{"root", 0}, {"admin", 1024}, {"alice", 1030}, {"Bob", 1031}});
        // The header number is kept by the group code: explicit identifiers leave it alone,
        // automatically chosen ones move it. The lines mix a member who is no user ("ghost"), a
        // case variant ("ALICE"), repeats and "nobody" padding.
        boardtest::WriteFile("/etc/group", "#$_@GID__INDEX@_$65540$\n"
                                           "root:x:0:\n"
                                           "users:x:100:alice,bob,ghost\n"
                                           "smmsp:x:25:admin\n"
                                           "staff:x:65540:nobody,ALICE,ghost,alice,nobody\n"
                                           "staffers:x:65541:Bob\n");
        // The second line has no colon; the rename test still succeeds with it present and expects
        // the first line to follow the new group name.
        boardtest::WriteFile("/etc/group_desc", "staff:The staff\nbroken line\n");
        // Lists are padded with "nobody" and repeat entries, which parsing drops. guest ok=yes
        // with writeable=no and no "@users" entry makes the share read-only.
        accounttest::WriteSmbConf("[public]\n"
                                  "\tcomment=\"Everyone\"\n"
                                  "\tpath=/volume1/public\n"
                                  "\tinvalid users=nobody,nobody\n"
                                  "\twrite list=nobody,@staff,@staffers,alice,nobody\n"
                                  "\tread list=nobody,Bob,nobody\n"
                                  "\tguest ok=yes\n"
                                  "\twriteable=no\n");
    }
    void TearDown() override { accounttest::RemoveCaches(); }

    // Returns a group the caller frees with std::free, or null when the lookup fails; on failure
    // whatever the call left in the out pointer is freed first (freeing null does nothing).
    // Callers then read VLIBErrGet for the reason.
    static VEXAGROUP *Group(const char *name) {
        VEXAGROUP *group = nullptr;
        if (VEXAGroupGet(name, &group) != 0) {
            std::free(group);
            return nullptr;
        }
        return group;
    }
    // Walks the null-terminated member array; the group must not be null.
    static std::vector<std::string> Members(const VEXAGROUP *group) {
        std::vector<std::string> members;
        for (char **m = group->ppszMember; *m; ++m) members.emplace_back(*m);
        return members;
    }
    // Same contract as Group, but wrapped for std::free, so a result used as a temporary, as in
    // Share("dup")->szPath, is freed at the end of its statement; an empty pointer means failure.
    static std::unique_ptr<VEXASHARE, void (*)(void *)> Share(const char *name) {
        VEXASHARE *share = nullptr;
        if (VEXAShareGet(name, &share) != 0) {
            std::free(share);
            share = nullptr;
        }
        return {share, std::free};
    }
};

// Lookups ignore case but return the stored name, and members are reduced to existing users, each
// once, in the user's stored case: "nobody,ALICE,ghost,alice,nobody" becomes just "alice", and
// "alice,bob,ghost" becomes "alice","Bob".
TEST_F(GroupShareDb, GroupMembersAreExistingUsersOnceInStoredCase) {
    // A line with a fifth field still has its members in the fourth.
    boardtest::WriteFile("/etc/group", boardtest::ReadFile("/etc/group") + "five:x:65542:alice,Bob:extra\n");
    std::unique_ptr<VEXAGROUP, void (*)(void *)> five(Group("five"), std::free);
    ASSERT_TRUE(five) << std::hex << VLIBErrGet();
    EXPECT_EQ((std::vector<std::string>{"alice", "Bob"}), Members(five.get()));
    std::unique_ptr<VEXAGROUP, void (*)(void *)> staff(Group("STAFF"), std::free);
    ASSERT_TRUE(staff) << std::hex << VLIBErrGet();
    EXPECT_STREQ("staff", staff->szName);
    EXPECT_EQ(65540, staff->gid);
    EXPECT_EQ((std::vector<std::string>{"alice"}), Members(staff.get()));
    std::unique_ptr<VEXAGROUP, void (*)(void *)> users(Group("users"), std::free);
    ASSERT_TRUE(users);
    EXPECT_EQ((std::vector<std::string>{"alice", "Bob"}), Members(users.get()));
    EXPECT_EQ(nullptr, Group("nogroup"));
    EXPECT_EQ(ERR_GROUP_NOT_FOUND, VLIBErrGet());

    // "users" lists every local user.
    SzList *list = PslVLIBSzListAlloc(0);
    // Three names come back although the stored line names "ghost" and lower-case "bob"; root,
    // identifier 0, is not among them.
    ASSERT_EQ(0, VEXAGroupListMember("users", &list));
    EXPECT_EQ(3, list->nItem); // admin, alice, Bob
    VLIBSzListFree(list);
}

// Groups written with identifiers above 65535 get their members framed by "nobody", with unknown
// members dropped: {"alice","ghost"} becomes "nobody,alice,nobody", and no members becomes
// "nobody,nobody".
TEST_F(GroupShareDb, GroupLinesFrameLargeIdentifiersWithNobody) {
    const struct {
        const char *name;
        int gid;
        std::vector<const char *> members;
        const char *line;
    } cases[] = {
        {"empty70000", 70000, {}, "empty70000:x:70000:nobody,nobody"},
        {"one70001", 70001, {"alice", "ghost"}, "one70001:x:70001:nobody,alice,nobody"},
    };
    for (const auto &c : cases) {
        // VEXAGroupAlloc2 takes a null-terminated member array, so the copy gets the terminator
        // appended.
        std::vector<const char *> members = c.members;
        members.push_back(nullptr);
        VEXAGROUP *group = nullptr;
        ASSERT_EQ(0, VEXAGroupAlloc2(&group, c.name, c.gid, members.data()));
        // A null first argument adds a new group; a name instead replaces the group of that name,
        // as the root and rename calls below do.
        ASSERT_EQ(0, VEXAGroupSet(nullptr, group)) << c.name << std::hex << " " << VLIBErrGet();
        std::free(group);
        // The trailing newline makes the search match up to the end of the line, so anything extra
        // after the expected text fails it.
        EXPECT_NE(std::string::npos, boardtest::ReadFile("/etc/group").find(std::string(c.line) + "\n")) << c.line;
    }
    // A system group with no members ends with an empty member field.
    VEXAGROUP *group = nullptr;
    const char *none[] = {nullptr};
    ASSERT_EQ(0, VEXAGroupAlloc2(&group, "root", 0, none));
    // Root is written back with nothing after the last colon, "root:x:0:", with no "nobody"
    // padding.
    ASSERT_EQ(0, VEXAGroupSet("root", group)) << std::hex << VLIBErrGet();
    // ... but "users" cannot be updated in place.
    ASSERT_EQ(0, VEXAGroupAlloc2(&group, "users", 100, none));
    EXPECT_EQ(-1, VEXAGroupSet("users", group));
    std::free(group);
    const auto lines = accounttest::Lines(boardtest::ReadFile("/etc/group"));
    // Adding identifiers 70000 and 70001 explicitly left the header number at 65540, and header
    // and root stay the first two lines.
    EXPECT_EQ("#$_@GID__INDEX@_$65540$", lines.at(0));
    EXPECT_EQ("root:x:0:", lines.at(1));
}

// Identifier -1 asks for a free one: with the header at 10 the first group still gets 65536, the
// next 65537, and the header is rewritten to the last one handed out.
TEST_F(GroupShareDb, NewGroupsGetFreeIdentifiers) {
    boardtest::WriteFile("/etc/group", "#$_@GID__INDEX@_$10$\nroot:x:0:\n");
    VEXAGROUP *group = nullptr;
    const char *none[] = {nullptr};
    ASSERT_EQ(0, VEXAGroupAlloc2(&group, "first", -1, none));
    ASSERT_EQ(0, VEXAGroupSet(nullptr, group)) << std::hex << VLIBErrGet();
    ASSERT_EQ(0, VEXAGroupAlloc2(&group, "second", -1, none));
    ASSERT_EQ(0, VEXAGroupSet(nullptr, group));
    // The object still holds "second", so adding it again is refused as an existing group.
    EXPECT_EQ(-1, VEXAGroupSet(nullptr, group));
    EXPECT_EQ(ERR_GROUP_EXISTS, VLIBErrGet());
    // Names longer than 15 characters are refused.
    ASSERT_EQ(0, VEXAGroupAlloc2(&group, "abcdefghijklmnop", -1, none));
    EXPECT_EQ(-1, VEXAGroupSet(nullptr, group));
    EXPECT_EQ(ERR_GROUP_NAME_INVALID, VLIBErrGet());
    std::free(group);
    const std::string text = boardtest::ReadFile("/etc/group");
    EXPECT_NE(std::string::npos, text.find("first:x:65536:nobody,nobody\n"));
    EXPECT_NE(std::string::npos, text.find("second:x:65537:nobody,nobody\n"));
    // Position 0 means the header is still the first line, now carrying 65537.
    EXPECT_EQ(0u, text.find("#$_@GID__INDEX@_$65537$\n"));
}

// Share names match without regard to case and come back as stored; the comment loses its quotes,
// the deny list held only "nobody" and so is empty, and fBrowseable is 1 although the section has
// no browseable key. "global" is a reserved section, not a share.
TEST_F(GroupShareDb, SharesAreParsedValidatedAndTyped) {
    auto share = Share("PUBLIC");
    ASSERT_TRUE(share) << std::hex << VLIBErrGet();
    EXPECT_STREQ("public", share->szName);
    EXPECT_STREQ("Everyone", share->szComment);
    EXPECT_STREQ("/volume1/public", share->szPath);
    EXPECT_STREQ("", share->szDenyList);
    EXPECT_STREQ("@staff,@staffers,alice", share->szRWList);
    EXPECT_STREQ("Bob", share->szROList);
    EXPECT_EQ(SHARE_TYPE_READ_ONLY, share->fType);
    EXPECT_EQ(1, share->fBrowseable);
    EXPECT_EQ(0, share->fFtpWriteOnly);
    EXPECT_FALSE(Share("global"));
    EXPECT_EQ(ERR_SHARE_NOT_FOUND, VLIBErrGet());
}

// The second argument holds the leading sections; text before the first header is dropped. "DUP"
// loses to the earlier "dup", "commented" fails on its "#" line, "relative" on a path without a
// leading slash, and "Home" is kept as a reserved section, leaving seven shares.
TEST_F(GroupShareDb, SectionsThatFailAreLeftOutAndTheRestWrittenBack) {
    accounttest::WriteSmbConf("[usbshare1]\n\tpath=/volumeUSB1\n"
                              "[usbshare-1]\n\tpath=/x\n"
                              "[USBSHARE2]\n\tpath=/x\n"
                              "[satashare]\n\tpath=/x\n"
                              "[homes]\n\tpath=/x\n\tguest ok=yes\n\twriteable=maybe\n"
                              "[Home]\n\tkeep me = as is\n; a comment\n"
                              "[dup]\n\tpath=/first\n"
                              "[DUP]\n\tpath=/second\n"
                              "[commented]\n\tpath=/x\n# comment\n"
                              "[relative]\n\tpath=volume1/x\n"
                              "[rw]\n\tpath=/rw\n\twrite list=@users\n\tguest ok=no\n\twriteable=no\n",
                              "ignored before any header\n[global]\n\tworkgroup = HOME\n\n  \n\tsecurity = user\n");
    SzList *list = PslVLIBSzListAlloc(0);
    // Passing 7 returns all seven names, sorted without regard to case ("usbshare-1" before
    // "usbshare1" since '-' sorts before '1'); each kind constant narrows the result to one share,
    // and 8 is refused with -1.
    ASSERT_EQ(7, VEXAShareEnum(&list, 7)) << std::hex << VLIBErrGet();
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i) names.emplace_back(SzVLIBSzListGet(list, i));
    EXPECT_EQ((std::vector<std::string>{"dup", "homes", "rw", "satashare", "usbshare-1", "usbshare1", "USBSHARE2"}),
              names);
    VLIBSzListReset(list);
    EXPECT_EQ(1, VEXAShareEnum(&list, SHARE_KIND_USB));
    EXPECT_STREQ("usbshare1", SzVLIBSzListGet(list, 0));
    VLIBSzListReset(list);
    EXPECT_EQ(1, VEXAShareEnum(&list, SHARE_KIND_SATA));
    EXPECT_EQ(-1, VEXAShareEnum(&list, 8));
    VLIBSzListFree(list);

    // "dup" keeps the path of the first of the two sections with that name.
    EXPECT_STREQ("/first", Share("dup")->szPath);
    EXPECT_EQ(SHARE_TYPE_READ_WRITE, Share("rw")->fType);
    // "writeable=maybe" is not understood: the share is still accepted and typed read-only, and an
    // error naming both values is logged, which the loop below looks for.
    EXPECT_EQ(SHARE_TYPE_READ_ONLY, Share("homes")->fType);
    bool logged = false;
    for (const std::string &line : boardtest::SyslogMessages(LOG_ERR)) {
        logged = logged || line.find("unknown error!! guest ok = yes, writeable = maybe") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    // Writing back: reserved sections line by line, shares in key order.
    VEXABDb *db = VEXAShareDBOpen();
    ASSERT_NE(nullptr, db);
    // Dump writes the reserved sections first, each body line prefixed by a tab, so empty and
    // blank lines become "\t" and "; a comment" becomes "\t; a comment"; the shares follow,
    // starting with "dup".
    ASSERT_EQ(0, VEXAShareDBDump(db)) << std::hex << VLIBErrGet();
    VEXAShareDBClose(db);
    const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
    // Every line of a reserved section, empty ones too.
    EXPECT_EQ(0u, conf.find("[global]\n\tworkgroup = HOME\n\t\n\t\n\tsecurity = user\n[Home]\n\tkeep me = as is\n"
                            "\t; a comment\n[dup]\n"))
        << conf;
    // Every share is written with the same keys in a fixed order, empty lists as "nobody,nobody"
    // and the comment as "". "guest ok" and "writeable" come out yes although the section said no,
    // following the read-write type that "@users" in the write list gave it.
    EXPECT_NE(std::string::npos, conf.find("[rw]\n"
                                           "\tinvalid users=nobody,nobody\n"
                                           "\tvalid users=nobody,@users,nobody\n"
                                           "\tcomment=\"\"\n"
                                           "\tpath=/rw\n"
                                           "\tguest ok=yes\n"
                                           "\tbrowseable=yes\n"
                                           "\tftp write only=no\n"
                                           "\tread list=nobody,nobody\n"
                                           "\twrite list=nobody,@users,nobody\n"
                                           "\twriteable=yes\n"));
    // Sections that failed to parse are not written back.
    EXPECT_EQ(std::string::npos, conf.find("[commented]"));
    EXPECT_EQ(std::string::npos, conf.find("[relative]"));
    // A process's own dump does not make it rebuild.
    EXPECT_TRUE(Share("rw"));
    // No temporary rebuild file appears after the read, which is how the test sees that no rebuild
    // ran.
    EXPECT_FALSE(boardtest::FileExists("/tmp/.db.vexashare.tmp"));
}

// Only an "@users" entry, matched without regard to case and not as a prefix, fixes the type: in
// the deny list no access, in the write list read-write, in the read list read-only. "@users2" is
// another group, so "other" falls back to guest ok=yes with writeable=no, read-only.
TEST_F(GroupShareDb, OnlyTheUsersGroupEntryDecidesTheAccessType) {
    // "users2" is added so that "@users2" names an existing group.
    boardtest::WriteFile("/etc/group", boardtest::ReadFile("/etc/group") + "users2:x:65542:alice\n");
    accounttest::WriteSmbConf("[deny]\n\tpath=/d\n\tinvalid users=@users\n\twrite list=@users\n"
                              "\tguest ok=yes\n\twriteable=yes\n"
                              "[rw]\n\tpath=/rw\n\twrite list=alice,@USERS\n\tguest ok=no\n\twriteable=no\n"
                              "[ro]\n\tpath=/ro\n\tread list=@users\n\tguest ok=yes\n\twriteable=yes\n"
                              "[other]\n\tpath=/o\n\twrite list=@users2\n\tguest ok=yes\n\twriteable=no\n");
    const struct {
        const char *share;
        int type;
    } cases[] = {
        {"deny", SHARE_TYPE_NO_ACCESS}, // the deny list is looked at first
        {"rw", SHARE_TYPE_READ_WRITE},
        {"ro", SHARE_TYPE_READ_ONLY},
        {"other", SHARE_TYPE_READ_ONLY}, // another group: the two switches decide
    };
    for (const auto &c : cases) {
        auto share = Share(c.share);
        ASSERT_TRUE(share) << c.share << std::hex << " " << VLIBErrGet();
        EXPECT_EQ(c.type, share->fType) << c.share;
    }
}

// A no-access share with no lists and no comment is written with every list as "nobody,nobody",
// the comment as "", and guest ok, browseable and writeable all "no".
TEST_F(GroupShareDb, NoAccessShareWithEmptyLists) {
    VEXABDb *db = VEXAShareDBOpen();
    ASSERT_NE(nullptr, db);
    // Value-initialized, so the comment and every list are null, and Set accepts them as empty.
    VEXASHARE source{};
    source.szName = const_cast<char *>("locked");
    source.szPath = const_cast<char *>("/volume1/locked");
    source.fType = SHARE_TYPE_NO_ACCESS;
    source.fBrowseable = 0;
    ASSERT_EQ(0, VEXAShareDBSet(db, nullptr, &source));
    EXPECT_EQ(-1, VEXAShareDBSet(db, nullptr, &source));
    EXPECT_EQ(ERR_SHARE_EXISTS, VLIBErrGet());
    source.szComment = const_cast<char *>("two\nlines");
    // A comment with a line break is refused on update; the dump below still shows the empty
    // comment, so the failed update changed nothing.
    EXPECT_EQ(-1, VEXAShareDBSet(db, "locked", &source));
    ASSERT_EQ(0, VEXAShareDBDump(db));
    VEXAShareDBClose(db);
    EXPECT_NE(std::string::npos, boardtest::ReadFile("/usr/vexa/etc/smb.conf")
                                     .find("[locked]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n"
                                           "\tcomment=\"\"\n\tpath=/volume1/locked\n\tguest ok=no\n\tbrowseable=no\n"
                                           "\tftp write only=no\n\tread list=nobody,nobody\n"
                                           "\twrite list=nobody,nobody\n\twriteable=no\n"));
}

// The rename keeps identifier and members and changes only the name, which then reaches the share
// lists, the description file and the written configuration.
TEST_F(GroupShareDb, GroupRenameReachesTheShareLists) {
    VEXAGROUP *group = Group("staff");
    ASSERT_NE(nullptr, group);
    VEXAGROUP *renamed = nullptr;
    ASSERT_EQ(0, VEXAGroupAlloc2(&renamed, "crew", group->gid, group->ppszMember));
    std::free(group);
    ASSERT_EQ(0, VEXAGroupSet("staff", renamed)) << std::hex << VLIBErrGet();
    std::free(renamed);
    EXPECT_EQ(nullptr, Group("staff"));
    auto share = Share("public");
    ASSERT_TRUE(share);
    // The entry is replaced in place; "@staffers" merely begins with it.
    EXPECT_STREQ("@crew,@staffers,alice", share->szRWList);
    const std::string desc = boardtest::ReadFile("/etc/group_desc");
    // The description keeps its text under the new name.
    EXPECT_NE(std::string::npos, desc.find("crew:The staff\n"));
    EXPECT_NE(std::string::npos, boardtest::ReadFile("/usr/vexa/etc/smb.conf").find("write list=nobody,@crew,@staffers,alice,nobody"));
}

// Samba splits a list at blanks too: an item with a blank is written in
// double quotes (one item for Samba, a group still a group), and read
// back as the plain item, as is the unquoted form an older firmware wrote.
TEST_F(GroupShareDb, ListItemsWithBlanksAreQuotedForSamba) {
    accounttest::WriteUserFiles({{"root", 0}, {"admin", 1024}, {"alice", 1030}, {"bob smith", 1031}});
    boardtest::WriteFile("/etc/group", "#$_@GID__INDEX@_$65540$\n"
                                       "users:x:100:\n"
                                       "my crew:x:65540:alice,bob smith\n");
    accounttest::WriteSmbConf("[data]\n\tpath=/volume1/data\n"
                              "\tinvalid users=nobody,bob smith,nobody\n"
                              "\twrite list=nobody,\"@my crew\",alice,nobody\n"
                              "\tread list=nobody,\"bob smith\",alice,nobody\n");
    auto share = Share("data");
    ASSERT_TRUE(share) << std::hex << VLIBErrGet();
    EXPECT_STREQ("bob smith", share->szDenyList);
    EXPECT_STREQ("@my crew,alice", share->szRWList);
    EXPECT_STREQ("bob smith,alice", share->szROList);

    // A group rename dumps the configuration.
    VEXAGROUP *group = Group("my crew");
    ASSERT_TRUE(group);
    VEXAGROUP *renamed = nullptr;
    ASSERT_EQ(0, VEXAGroupAlloc2(&renamed, "our crew", group->gid, group->ppszMember));
    std::free(group);
    // The rename rewrites smb.conf, where every item with a blank is quoted, including "bob smith"
    // in the deny list, which had been read unquoted.
    ASSERT_EQ(0, VEXAGroupSet("my crew", renamed)) << std::hex << VLIBErrGet();
    std::free(renamed);
    const std::string conf = boardtest::ReadFile("/usr/vexa/etc/smb.conf");
    EXPECT_NE(std::string::npos, conf.find("\tinvalid users=nobody,\"bob smith\",nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\twrite list=nobody,\"@our crew\",alice,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\tread list=nobody,\"bob smith\",alice,nobody\n")) << conf;
    // The search starts at "valid users", so the quoted name must appear in that key or a later
    // one.
    EXPECT_NE(std::string::npos, conf.find("\"bob smith\"", conf.find("\tvalid users=nobody,"))) << conf;

    // Read back from the written file.
    accounttest::RemoveCaches();
    // With the caches gone the share is parsed from the file just written, and the quoted items
    // come back plain.
    share = Share("data");
    ASSERT_TRUE(share);
    EXPECT_STREQ("bob smith", share->szDenyList);
    EXPECT_STREQ("@our crew,alice", share->szRWList);
    EXPECT_STREQ("bob smith,alice", share->szROList);
}

// Members follow the account's stored case: adding "bob" stores "Bob", and "admin" was already a
// member. Adds pass the name second, removals first; removing "ALICE" removes "alice", and a
// rename with both names null is refused.
TEST_F(GroupShareDb, MailGroupMembersFollowAccountNames) {
    ASSERT_EQ(0, VEXASmmspGroupSet(nullptr, "alice", SMMSP_OP_ADD)) << std::hex << VLIBErrGet();
    ASSERT_EQ(0, VEXASmmspGroupSet(nullptr, "bob", SMMSP_OP_ADD));
    std::unique_ptr<VEXAGROUP, void (*)(void *)> smmsp(Group("smmsp"), std::free);
    EXPECT_EQ((std::vector<std::string>{"admin", "alice", "Bob"}), Members(smmsp.get()));
    ASSERT_EQ(0, VEXASmmspGroupSet("ALICE", nullptr, SMMSP_OP_REMOVE));
    smmsp.reset(Group("smmsp"));
    EXPECT_EQ((std::vector<std::string>{"admin", "Bob"}), Members(smmsp.get()));
    EXPECT_EQ(-1, VEXASmmspGroupSet(nullptr, nullptr, SMMSP_OP_RENAME));
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
}

// A share record packs into 48 bytes of words followed by its strings; unpacking checks the layout
// and refuses damaged copies with ERR_BAD_FORMAT.
TEST_F(GroupShareDb, ShareRecordsSurviveTheStoredFormAndRefuseCorruption) {
    VEXASHARE source{};
    source.szName = const_cast<char *>("data");
    source.szComment = const_cast<char *>("c");
    source.szPath = const_cast<char *>("/v");
    source.szRWList = const_cast<char *>("alice");
    source.fType = 2;
    source.fBrowseable = 1;
    std::unique_ptr<VEXASHARE, void (*)(void *)> share(VEXAShareAlloc(&source), std::free);
    ASSERT_TRUE(share);
    int cb = 0;
    std::unique_ptr<unsigned char, void (*)(void *)> stored(static_cast<unsigned char *>(VEXAShareDBPack(share.get(), &cb)), std::free);
    ASSERT_TRUE(stored);
    // 48 bytes of words, then "alice", "/v", "c", "data" backwards.
    EXPECT_EQ(48 + 6 + 3 + 2 + 5, cb);
    // The big-endian word at byte 40 is 0x40, that is 64, equal to cb; its low byte is byte 43,
    // which the loop below zeroes for the wrong length.
    EXPECT_EQ(0, std::memcmp(stored.get() + 40, "\0\0\0\x40\0\0\0\x3c", 8));
    EXPECT_EQ(0, std::memcmp(stored.get() + 48, "alice\0/v\0c\0data\0", 16));
    VEXASHARE *back = nullptr;
    int cbAlloc = 0;
    ASSERT_EQ(0, VEXAShareDBUnPack(stored.get(), cb, &back, &cbAlloc));
    EXPECT_STREQ("data", back->szName);
    EXPECT_STREQ("alice", back->szRWList);
    // An absent list comes back as an empty string, not null.
    EXPECT_STREQ("", back->szROList);
    EXPECT_EQ(2, back->fType);
    // An offset past the record, a wrong length, a missing terminator.
    for (const auto &[at, byte] : {std::pair{7, 0x7f}, std::pair{43, 0x00}, std::pair{cb - 1, int{'x'}}}) {
        std::vector<unsigned char> bad(stored.get(), stored.get() + cb);
        bad[at] = static_cast<unsigned char>(byte);
        EXPECT_EQ(-1, VEXAShareDBUnPack(bad.data(), cb, &back, &cbAlloc)) << at;
        EXPECT_EQ(ERR_BAD_FORMAT, VLIBErrGet());
    }
    // A length of 20 is shorter than the 48 bytes of words, so the record is refused.
    EXPECT_EQ(-1, VEXAShareDBUnPack(stored.get(), 20, &back, &cbAlloc));
    std::free(back);
}

} // namespace
