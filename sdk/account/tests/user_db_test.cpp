// The user database: reading accounts through the cache, identifiers,
// valid-user lists, enumerations, dumps, password changes, and the
// refresh of the cache when the flat files change or the cache is damaged.
#include "account_fixture.h"

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/wait.h>

namespace {

using accounttest::Account;

// Each test starts from freshly written flat files and no caches. The first lookup therefore
// builds the caches from WriteAccounts.
class UserDb : public ::testing::Test {
protected:
    void SetUp() override {
        // Caches are removed before the files are rewritten, so no cache from an earlier test is
        // reused.
        accounttest::RemoveCaches();
        WriteAccounts();
        accounttest::WriteSmbConf("");
    }
    static void WriteAccounts() {
        accounttest::WriteUserFiles({
            {"root", 0},
            {"admin", 1024, "$1$admin$xxxxxxxxxxxxxxxxxxxxxx", 0, "root@example.com"},
            {"guest", 1025},
            {"zoe", 1026, "$1$zoe$zzzzzzzzzzzzzzzzzzzzzz", 2, "zoe@example.com"},
            {"Alice", 1030, "$1$alice$aaaaaaaaaaaaaaaaaaaaaa", 1, "alice@example.com"},
        });
    }
    void TearDown() override { accounttest::RemoveCaches(); }

    // The returned pointer owns the record and frees it with std::free. On failure, anything the
    // call allocated is freed and null is returned, so callers test the pointer and read
    // VLIBErrGet for the reason.
    static std::unique_ptr<VEXAUSER, void (*)(void *)> Get(const char *name) {
        VEXAUSER *user = nullptr;
        if (VEXAUserGet(name, &user) != 0) {
            std::free(user);
            user = nullptr;
        }
        return {user, std::free};
    }
};

TEST_F(UserDb, ReadsAnAccountInAnyCase) {
    // The lookup ignores case: "ALICE" finds the account, and szName comes back as stored,
    // "Alice".
    auto user = Get("ALICE");
    ASSERT_TRUE(user) << std::hex << VLIBErrGet();
    EXPECT_STREQ("Alice", user->szName);
    EXPECT_STREQ("$1$alice$aaaaaaaaaaaaaaaaaaaaaa", user->szPasswd);
    EXPECT_EQ(1030, user->uid);
    EXPECT_EQ(100, user->gid);
    EXPECT_STREQ("desc: of Alice", user->szDesc); // unescaped
    EXPECT_STREQ("/var/services/homes/Alice", user->szHome);
    EXPECT_STREQ("/bin/sh", user->szShell);
    EXPECT_EQ(0, user->expire);
    EXPECT_STREQ("alice@example.com", user->szMail);
    EXPECT_EQ(1, user->privilege);
    EXPECT_EQ(AUTH_LOCAL, user->type);

    // "admin" is always privilege 31 without mail, whatever the file says.
    for (const char *name : {"admin", "ADMIN", "Admin"}) {
        // Every spelling maps to admin. The file's privilege 0 and mail are replaced by 31 and an
        // empty string.
        auto admin = Get(name);
        ASSERT_TRUE(admin) << name;
        EXPECT_EQ(31, admin->privilege);
        EXPECT_STREQ("", admin->szMail);
    }

    VEXAUSER *missing = nullptr;
    EXPECT_EQ(-1, VEXAUserGet("nobody-here", &missing));
    EXPECT_EQ(ERR_USER_NOT_FOUND, VLIBErrGet());
    // The pointer is freed even after a failed lookup.
    std::free(missing);
}

TEST_F(UserDb, LooksUpAccountsByIdentifier) {
    VEXAUSER *user = nullptr;
    ASSERT_EQ(0, VEXAUserGetByUid(1026, &user));
    EXPECT_STREQ("zoe", user->szName);
    // uid 0 is found by identifier even though the enumerations never list root.
    ASSERT_EQ(0, VEXAUserGetByUid(0, &user));
    EXPECT_STREQ("root", user->szName);
    EXPECT_EQ(-1, VEXAUserGetByUid(4000, &user));
    EXPECT_EQ(ERR_USER_NOT_FOUND, VLIBErrGet());
    std::free(user);
}

TEST_F(UserDb, SambaHashesNeedBuffersOf33Bytes) {
    // Each hash is 32 hex characters plus a NUL, so 33 bytes is the smallest size accepted.
    char lm[33], nt[33];
    ASSERT_EQ(0, VEXAUserGetSmbPasswd("zoe", lm, 33, nt, 33));
    EXPECT_STREQ("0123456789ABCDEF0123456789ABCDEF", lm);
    EXPECT_STREQ("FEDCBA9876543210FEDCBA9876543210", nt);
    // A 32-byte buffer is refused with ERR_BAD_PARAMETERS before the account is looked up.
    EXPECT_EQ(-1, VEXAUserGetSmbPasswd("zoe", lm, 32, nt, 33));
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
    EXPECT_EQ(-1, VEXAUserGetSmbPasswd("nobody-here", lm, 33, nt, 33));
    EXPECT_EQ(ERR_USER_NOT_FOUND, VLIBErrGet());
    // A Samba line of six fields.
    boardtest::WriteFile("/usr/vexa/etc/private/smbpasswd", "zoe:1026:AA:BB:[U          ]:LCT-5F000000\n");
    // Giving the file an old time makes it differ from the stamp the cache stored, so the next
    // call rereads it. A line needs seven fields; the six-field line here gives ERR_BAD_FORMAT,
    // while a valid line ends in a trailing colon.
    accounttest::SetMtime("/usr/vexa/etc/private/smbpasswd", 1000000);
    EXPECT_EQ(-1, VEXAUserGetSmbPasswd("zoe", lm, 33, nt, 33));
    EXPECT_EQ(ERR_BAD_FORMAT, VLIBErrGet());
}

TEST_F(UserDb, IdentifierFieldMustBeANumber) {
    // One non-numeric identifier fails the whole build with ERR_OPEN_FAILED, not just the one
    // line.
    boardtest::WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\nbad:x:word:100::/h:/bin/sh\n");
    VEXAUSER *user = nullptr;
    EXPECT_EQ(-1, VEXAUserGet("root", &user));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBErrGet());
    // The build failed and left no cache behind.
    EXPECT_FALSE(boardtest::FileExists("/tmp/.db.user.name.0844"));
    // Once the file is valid, the next call builds the cache and succeeds.
    boardtest::WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(0, VEXAUserGet("root", &user));
    std::free(user);
}

TEST_F(UserDb, MalformedLinesAreSkippedOrRefused) {
    const std::string longName(5000, 'n');
    boardtest::WriteFile("/etc/passwd",
                         "# comment\n"
                         "short:x\n"
                         "root:x:0:0::/root:/bin/sh\n" +
                             longName + ":x:2000:100::/h:/bin/sh\n"
                             "bin\x01\xff:x:2001:100::/h:/bin/sh\n"
                             "sixfields:x:2002:100::/h\n"
                             "zoe:x:1026:100::/h:/bin/sh\n");
    boardtest::WriteFile("/etc/shadow", "root:$1$r$rrrrrrrrrrrrrrrrrrrrrr:1:0:99999:7:::\n"
                                        "sixfields:c:1:0:99999:7:::\n"
                                        "zoe:$1$z$zzz:1:0:99999:7::\n"
                                        "nofields\n");
    VEXAUSER *user = nullptr;
    // root is still found. The comment line, "short", the 5000-character name and the name with
    // control bytes are skipped during the build instead of failing it.
    ASSERT_EQ(0, VEXAUserGet("root", &user)) << std::hex << VLIBErrGet();
    // A passwd line without seven fields, a shadow line without nine.
    EXPECT_EQ(-1, VEXAUserGet("sixfields", &user));
    EXPECT_EQ(ERR_BAD_FORMAT, VLIBErrGet());
    EXPECT_EQ(-1, VEXAUserGet("zoe", &user));
    EXPECT_EQ(ERR_BAD_FORMAT, VLIBErrGet());
    // A skipped line leaves no account, so the error is ERR_USER_NOT_FOUND rather than
    // ERR_BAD_FORMAT.
    EXPECT_EQ(-1, VEXAUserGet("short", &user));
    EXPECT_EQ(ERR_USER_NOT_FOUND, VLIBErrGet());
    std::free(user);
    // The shadow line with no fields is only logged at LOG_ERR with its user name; the build goes
    // on.
    bool logged = false;
    for (const std::string &line : boardtest::SyslogMessages(LOG_ERR)) {
        logged = logged || line.find("/etc/shadow format error, user name = nofields") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(UserDb, FreeIdentifiers) {
    VEXAUSERDB *set = VEXAUserDBOpen();
    ASSERT_NE(nullptr, set);
    // This writes the current-identifier record as four big-endian bytes under its 12-byte key.
    auto setCurrent = [&](int value) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        ASSERT_EQ(0, VEXABDbSet(set->pPWDUID, "#CURRENT_UID", 12, bytes, 4));
    };
    // An identifier is marked taken by a key of six zero-padded digits plus NUL, 7 bytes in all,
    // as "001031".
    auto take = [&](int uid) {
        char key[16];
        snprintf(key, sizeof(key), "%06d", uid);
        ASSERT_EQ(0, VEXABDbSet(set->pPWDUID, key, 7, "X", 2));
    };
    take(1031);
    setCurrent(1029);
    // The search starts after the current value, 1029. 1030 (Alice) and 1031 are taken, so 1032 is
    // returned.
    EXPECT_EQ(1032, VEXAUserGetFreeUid(set)); // 1030 and 1031 taken
    setCurrent(3072);
    take(1024);
    // From 3072 the search wraps to 1024. admin, guest and zoe hold 1024 to 1026, and 1024 was
    // also taken by hand, so 1027 is returned.
    EXPECT_EQ(1027, VEXAUserGetFreeUid(set)); // from 1024 upwards
    for (int uid = 1024; uid <= 3072; ++uid) take(uid);
    // With every identifier from 1024 to 3072 taken, the result is -1 with ERR_NO_FREE_ID.
    EXPECT_EQ(-1, VEXAUserGetFreeUid(set));
    EXPECT_EQ(ERR_NO_FREE_ID, VLIBErrGet());
    VEXAUserDBClose(set);
}

TEST_F(UserDb, IdentifierMarkerOutsideTheRangeIsIgnored) {
    // The marker line goes into the misc file. 5000 lies outside the range and is ignored, so the
    // current value becomes the highest identifier, 1030. 2000 is inside the range and is kept.
    for (const auto &[marker, expected] : {std::pair{"#$_@UID__INDEX@_$5000$\n", 1030}, std::pair{"#$_@UID__INDEX@_$2000$\n", 2000}}) {
        accounttest::RemoveCaches();
        accounttest::WriteUserFiles({{"root", 0}, {"zoe", 1026}, {"Alice", 1030}}, marker);
        VEXAUSERDB *set = VEXAUserDBOpen();
        ASSERT_NE(nullptr, set);
        void *buffer = nullptr;
        int cb = 0;
        ASSERT_EQ(0, VEXABDbGet(set->pPWDUID, "#CURRENT_UID", 12, &buffer, &cb));
        const auto *b = static_cast<unsigned char *>(buffer);
        // The four stored bytes are read back most significant first.
        EXPECT_EQ(expected, (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) << marker;
        std::free(buffer);
        VEXAUserDBClose(set);
    }
}

TEST_F(UserDb, ValidUserListKeepsExistingNamesOnceAsStored) {
    // Names match without regard to case and each account appears once. Unknown and empty names
    // are dropped, and the output uses the stored spelling joined by commas.
    const char *names[] = {"alice", "ALICE", "nobody", "", "ghost", "zoe", nullptr};
    char *out = nullptr;
    int cb = 0;
    ASSERT_EQ(0, VEXAUserGetValidUserList(names, &out, &cb));
    EXPECT_STREQ("Alice,zoe", out);
    const char *withGroup[] = {"alice", "@staff", nullptr};
    // A "@" group entry refuses the whole list with ERR_BAD_FORMAT.
    EXPECT_EQ(-1, VEXAUserGetValidUserList(withGroup, &out, &cb));
    EXPECT_EQ(ERR_BAD_FORMAT, VLIBErrGet());
    const char *none[] = {"ghost", nullptr};
    ASSERT_EQ(0, VEXAUserGetValidUserList(none, &out, &cb));
    // With no valid names the call still succeeds and returns an empty string.
    EXPECT_STREQ("", out);
    std::free(out);
}

TEST_F(UserDb, EnumerationsFollowTheListingRules) {
    SzList *list = PslVLIBSzListAlloc(0);
    // root and identifiers below 1024 are never listed; guest support is on.
    ASSERT_EQ(4, VEXAUserEnum(&list, AUTH_LOCAL));
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i) names.emplace_back(SzVLIBSzListGet(list, i));
    // The four names come back sorted without regard to case, so "Alice" falls between "admin" and
    // "guest".
    EXPECT_EQ((std::vector<std::string>{"admin", "Alice", "guest", "zoe"}), names);
    // 8 is not an accepted authentication type.
    EXPECT_EQ(-1, VEXAUserEnum(&list, 8));
    EXPECT_EQ(ERR_BAD_PARAMETERS, VLIBErrGet());
    VLIBSzListFree(list);
    EXPECT_EQ(4, VEXAUserTotalNum(AUTH_LOCAL));

    VEXALOCALUSERINFO *head = nullptr;
    // The info list is a chain starting at head, first entry admin with uid 1024. Freeing it sets
    // head back to null.
    ASSERT_EQ(4, VEXALocalUserInfoEnum(&head));
    EXPECT_STREQ("admin", head->szName);
    EXPECT_EQ(1024, head->uid);
    EXPECT_EQ(100, head->gid);
    VEXALocalUserInfoFree(&head);
    EXPECT_EQ(nullptr, head);
}

TEST_F(UserDb, DeletionRefusesProtectedAccounts) {
    VEXAUSERDB *set = VEXAUserDBOpen();
    ASSERT_NE(nullptr, set);
    // The length 6 counts the NUL of "ADMIN". admin can never be deleted.
    EXPECT_EQ(-1, VEXAUserDBDelete(set, "ADMIN", 6));
    EXPECT_EQ(ERR_USER_DELETE_REFUSED, VLIBErrGet());
    EXPECT_EQ(-1, VEXAUserDBDelete(set, "GUEST", 6)); // guest support on
    EXPECT_EQ(ERR_USER_DELETE_REFUSED, VLIBErrGet());
    EXPECT_EQ(0, VEXAUserDBDelete(set, "ZOE", 4));
    // A result of 0 from CheckExists means the account is gone after the delete.
    EXPECT_EQ(0, VEXAUserDBCheckExists(set, "ZOE", 4, nullptr, 0));
    EXPECT_EQ(-1, VEXAUserDBDelete(set, "ZOE", 4));
    EXPECT_EQ(ERR_USER_NOT_FOUND, VLIBErrGet());
    VEXAUserDBClose(set);

    // Guest support is read once per process: a fresh process with it off
    // may delete 1025.
    boardtest::WriteFile("/etc.defaults/vexainfo.conf", "guestsupport=\"no\"\n");
    // Flushed before fork so that buffered output is not written by both processes.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The variable lets UserDbGuestOff run in the child and nowhere else. The re-exec gives a
        // fresh process that reads the guest setting again.
        setenv("USER_DB_GUEST_OFF", "1", 1);
        execl("/proc/self/exe", "user_db_test", "--gtest_filter=UserDbGuestOff.*", nullptr);
        // 127 is the child's exit status if execl fails.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The child passes if its filtered run exits 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    unlink("/etc.defaults/vexainfo.conf");
}

// Run by DeletionRefusesProtectedAccounts in a process of its own.
TEST(UserDbGuestOff, GuestCanBeDeleted) {
    if (!getenv("USER_DB_GUEST_OFF")) GTEST_SKIP() << "run by DeletionRefusesProtectedAccounts";
    VEXAUSERDB *set = VEXAUserDBOpen();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(0, VEXAUserDBDelete(set, "GUEST", 6));
    SzList *list = PslVLIBSzListAlloc(0);
    EXPECT_EQ(0, VEXAUserDBClose(set));
    VLIBSzListFree(list);
}

TEST_F(UserDb, PasswordChangeIsDumpedInIdentifierOrder) {
    VEXAUSER *zoe = nullptr;
    // Only the name is filled in; -1 and null leave the other fields unset. "ZOE" still finds zoe.
    ASSERT_EQ(0, VEXAUserAlloc(&zoe, "ZOE", nullptr, -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0));
    const char *crypts[] = {"$1$new$nnnnnnnnnnnnnnnnnnnnnn"};
    const char *lms[] = {"11111111111111111111111111111111"};
    const char *nts[] = {"22222222222222222222222222222222"};
    ASSERT_EQ(0, chmod("/etc/shadow", 0600));
    ASSERT_EQ(0, VEXAUserSetPasswd(&zoe, crypts, lms, nts, 1)) << std::hex << VLIBErrGet();
    std::free(zoe);

    const auto passwd = accounttest::Lines(boardtest::ReadFile("/etc/passwd"));
    ASSERT_EQ(5u, passwd.size());
    // By identifier (root 0, admin 1024, guest 1025, zoe 1026, Alice 1030),
    // not by name.
    const char *order[] = {"root:", "admin:", "guest:", "zoe:", "Alice:"};
    // rfind with position 0 tests that each line starts with the expected name. That is identifier
    // order, not name order.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(0u, passwd[i].rfind(order[i], 0)) << passwd[i];
    const std::string shadow = boardtest::ReadFile("/etc/shadow");
    EXPECT_NE(std::string::npos, shadow.find("zoe:$1$new$nnnnnnnnnnnnnnnnnnnnnn:19000:0:99999:7:::\n"));
    const std::string smb = boardtest::ReadFile("/usr/vexa/etc/private/smbpasswd");
    EXPECT_NE(std::string::npos,
              smb.find("zoe:1026:11111111111111111111111111111111:22222222222222222222222222222222:[U          ]:LCT-5F000000:\n"));
    const auto misc = accounttest::Lines(boardtest::ReadFile("/etc/vexauser.conf"));
    ASSERT_GE(misc.size(), 2u);
    // The dump writes the marker with the highest identifier, 1030, as the first line of the misc
    // file.
    EXPECT_EQ("#$_@UID__INDEX@_$1030$", misc[0]);
    EXPECT_EQ("# record user misc, format \"user_name:user_privilege:user_mail\"", misc[1]);
    struct stat st;
    ASSERT_EQ(0, stat("/etc/shadow", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "the rewritten file keeps its mode";

    auto user = Get("zoe");
    ASSERT_TRUE(user);
    EXPECT_STREQ("$1$new$nnnnnnnnnnnnnnnnnnnnnn", user->szPasswd);
    // The dump stored the new stamps: nothing was rebuilt.
    EXPECT_FALSE(boardtest::FileExists("/tmp/.db.user.tmp.name.0844"));
}

TEST_F(UserDb, DomainAccountsAreReadButNeverDumped) {
    accounttest::WriteSmbConf("", "[global]\n\tworkgroup = CORP\n\tsecurity = domain\n");
    boardtest::WriteFile("/etc/vexainfo.conf", "runsamba=\"yes\"\n");
    boardtest::WriteFile("/usr/vexa/etc/private/domain_user", "CORP\\bob:1:x\nno separator\n");
    char workgroup[64];
    int member = 0, samba = 0;
    ASSERT_EQ(0, VEXAWinsQuery1(workgroup, sizeof(workgroup), &member, &samba));
    EXPECT_STREQ("CORP", workgroup);
    EXPECT_EQ(1, member);
    EXPECT_EQ(1, samba);

    // Domain names match without regard to case and come back as stored. Such accounts read as
    // privilege 3, with uid and expire set to -1.
    auto bob = Get("corp\\BOB");
    ASSERT_TRUE(bob) << std::hex << VLIBErrGet();
    EXPECT_STREQ("CORP\\bob", bob->szName);
    EXPECT_EQ(AUTH_DOMAIN, bob->type);
    EXPECT_EQ(3, bob->privilege);
    EXPECT_EQ(-1, bob->expire);
    EXPECT_EQ(-1, bob->uid);

    SzList *list = PslVLIBSzListAlloc(0);
    EXPECT_EQ(1, VEXAUserEnum(&list, AUTH_DOMAIN));
    VLIBSzListFree(list);

    VEXAUSER *zoe = nullptr;
    ASSERT_EQ(0, VEXAUserAlloc(&zoe, "zoe", nullptr, -1, -1, nullptr, nullptr, nullptr, 0, nullptr, 0));
    const char *c[] = {"$1$x$yyyyyyyyyyyyyyyyyyyyyy"}, *l[] = {"A"}, *n[] = {"B"};
    ASSERT_EQ(0, VEXAUserSetPasswd(&zoe, c, l, n, 1));
    std::free(zoe);
    EXPECT_EQ(std::string::npos, boardtest::ReadFile("/etc/passwd").find("bob"));
}

TEST_F(UserDb, ChangedFlatFileIsPickedUpByTheNextCall) {
    ASSERT_TRUE(Get("zoe"));
    std::string passwd = boardtest::ReadFile("/etc/passwd");
    passwd += "newbie:x:1040:100::/h:/bin/sh\n";
    boardtest::WriteFile("/etc/passwd", passwd);
    boardtest::WriteFile("/etc/shadow", boardtest::ReadFile("/etc/shadow") + "newbie:$1$n$n:1:0:99999:7:::\n");
    // Old times on both files make them differ from the cache's stamps, so the next call rebuilds
    // and finds newbie.
    accounttest::SetMtime("/etc/passwd", 1000000);
    accounttest::SetMtime("/etc/shadow", 1000000);
    auto user = Get("newbie");
    ASSERT_TRUE(user) << std::hex << VLIBErrGet();
    EXPECT_EQ(1040, user->uid);
}

// Replaces the first occurrence of what in a flat file and gives the file
// an old time, as an edit by another program.
void EditFlatFile(const std::string &path, const std::string &what, const std::string &with) {
    std::string text = boardtest::ReadFile(path);
    const size_t at = text.find(what);
    // ASSERT inside a void helper only returns from the helper. Callers wrap the change in
    // ASSERT_NO_FATAL_FAILURE to stop there.
    ASSERT_NE(std::string::npos, at) << what;
    text.replace(at, what.size(), with);
    boardtest::WriteFile(path, text);
    accounttest::SetMtime(path, 1000000);
}

TEST_F(UserDb, FlatFilesThatExistAreComparedWhenOneIsMissing) {
    // This gives a field of zoe, or a failure text that shows up in the comparison.
    const auto zoe = [](const std::function<std::string(const VEXAUSER *)> &field) {
        auto user = Get("zoe");
        return user ? field(user.get()) : std::string("VEXAUserGet failed");
    };
    const struct {
        const char *what;
        bool privilegesAtBuild; // "/etc/vexauser.conf" exists when the cache is built
        std::function<void()> change;
        std::function<std::string()> read;
        const char *expected;
    } cases[] = {
        {"shadow changed", false,
         [] { EditFlatFile("/etc/shadow", "zoe:$1$zoe$zzzzzzzzzzzzzzzzzzzzzz", "zoe:$1$zoe$changed"); },
         [&] { return zoe([](const VEXAUSER *u) { return std::string(u->szPasswd); }); }, "$1$zoe$changed"},
        {"Samba passwords changed", false,
         [] {
             EditFlatFile("/usr/vexa/etc/private/smbpasswd", "zoe:1026:0123456789ABCDEF0123456789ABCDEF",
                          "zoe:1026:11111111111111111111111111111111");
         },
         [] {
             char lm[33], nt[33];
             return VEXAUserGetSmbPasswd("zoe", lm, 33, nt, 33) == 0 ? std::string(lm) : "failed";
         },
         "11111111111111111111111111111111"},
        {"privilege file removed", true, [] { ASSERT_EQ(0, unlink("/etc/vexauser.conf")); },
         [&] { return zoe([](const VEXAUSER *u) { return std::to_string(u->privilege); }); }, "0"},
        {"privilege file written", false,
         [] { boardtest::WriteFile("/etc/vexauser.conf", "zoe:7:zoe@example.com\n"); },
         [&] { return zoe([](const VEXAUSER *u) { return std::to_string(u->privilege); }); }, "7"},
    };
    // Each case starts from freshly written files and no caches, so the cases do not affect one
    // another.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        accounttest::RemoveCaches();
        WriteAccounts();
        // Cases without the privilege file at build time show that a change to another flat file
        // is still noticed while one file is missing.
        if (!c.privilegesAtBuild) {
            ASSERT_EQ(0, unlink("/etc/vexauser.conf"));
        }
        // This builds the caches with the files as they are before the change.
        ASSERT_TRUE(Get("zoe")) << std::hex << VLIBErrGet();
        ASSERT_NO_FATAL_FAILURE(c.change());
        // The next read must reflect the change. Removing the privilege file gives privilege 0,
        // and writing one gives 7.
        EXPECT_EQ(c.expected, c.read());
    }
}

TEST_F(UserDb, DamagedOrMissingCacheIsRebuilt) {
    // This builds the caches that the cases then damage.
    ASSERT_TRUE(Get("zoe"));
    struct Case {
        const char *what;
        std::function<void()> damage;
    } cases[] = {
        {"truncated", [] { ASSERT_EQ(0, truncate("/tmp/.db.user.shadow.0844", 4096)); }},
        {"emptied", [] { ASSERT_EQ(0, truncate("/tmp/.db.user.misc.0844", 0)); }},
        {"deleted", [] { ASSERT_EQ(0, unlink("/tmp/.db.user.uid.0844")); }},
        {"garbage", [] { boardtest::WriteFile("/tmp/.db.user.name.0844", std::string(9000, 'x')); }},
    };
    // The cases run one after another on the same cache. Each damage hits the cache rebuilt after
    // the previous case.
    for (const Case &c : cases) {
        c.damage();
        auto user = Get("zoe");
        ASSERT_TRUE(user) << c.what << std::hex << " " << VLIBErrGet();
        EXPECT_STREQ("$1$zoe$zzzzzzzzzzzzzzzzzzzzzz", user->szPasswd) << c.what;
        VEXAUSER *byUid = nullptr;
        // The lookup by identifier is checked too, so the rebuilt identifier cache is exercised as
        // well as the name cache.
        EXPECT_EQ(0, VEXAUserGetByUid(1026, &byUid)) << c.what;
        std::free(byUid);
        struct stat st;
        ASSERT_EQ(0, stat("/tmp/.db.user.shadow.0844", &st));
        // After a rebuild the shadow cache is at least 8192 bytes. The 4096-byte truncation in the
        // first case therefore cannot survive it.
        EXPECT_GE(st.st_size, 8192) << c.what;
    }
}

} // namespace
