// The photo folder and database upgrades after flashing: the exact command
// lines the database tools and the media indexer are called with (they are
// recording stand-ins in this board), under the flags of each installed
// build, and a volume path that is no plain word.
#include "migrate/data_upgrade.h"
#include "updater.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

namespace {

// Prefix for the commands run as the admin user through a login shell.
const std::string kSu = "/usr/bin/su -l admin -c ";
// Run only by builds with the photo schema flag, which is builds 401 to 424.
const std::vector<std::string> kPhotoSchema = {
    kSu + "/usr/vexa/pgsql/bin/psql photo -c 'ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)'",
    kSu + "/usr/vexa/pgsql/bin/psql photo -c 'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false'",
};
// The shell ends the double quotes around the command at those around
// "comment": psql is given the word without them.
const std::vector<std::string> kVideoTables = {
    kSu + "/usr/vexa/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial NOT NULL,path text NOT "
          "NULL,name varchar(100),email varchar(128),comment text,date timestamp,updated char(1),CONSTRAINT "
          "video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER TABLE video_comment OWNER TO admin;'",
    kSu + "/usr/vexa/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT NULL,path text NOT NULL, "
          "title text, description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),CONSTRAINT "
          "video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc OWNER TO admin;'",
};
// Run by builds up to 620.
const std::string kDropMediaServer = kSu + "/usr/vexa/pgsql/bin/dropdb mediaserver";
// The dump lines carry no volume path and are not prefixed with su.
const std::vector<std::string> kDumps = {
    "/usr/vexa/pgsql/bin/pg_dump -C -o -U admin photo",
    "/usr/vexa/pgsql/bin/pg_dump -C -o -U admin download",
};
// Run by every build, so it is always last.
const std::string kRebuildIndex = "/usr/vexa/bin/vexaindex -R all";

// Flattens vectors and single strings, in argument order, into one expected command list. This
// lets each case read as its steps in order.
template <typename... Parts>
std::vector<std::string> Lines(const Parts &...parts) {
    std::vector<std::string> out;
    auto add = [&out](const auto &part) {
        if constexpr (std::is_same_v<std::decay_t<decltype(part)>, std::vector<std::string>>)
            out.insert(out.end(), part.begin(), part.end());
        else
            out.emplace_back(part);
    };
    (add(parts), ...);
    return out;
}

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class DataUpgrade : public ::testing::Test {
protected:
    // Also called at the start of each loop case. TEST_F runs it only once, and each case needs an
    // empty command record and log.
    void SetUp() override {
        gUpdate = UpdateState{};
        gMigration = MigrationFlags{};
        boardtest::ClearRecordedCommands();
        boardtest::SyslogClear();
    }
};

TEST_F(DataUpgrade, EachInstalledBuildRunsItsDatabaseSteps) {
    struct Case {
        int build;
        bool needed;
        std::vector<std::string> commands;
        bool videoLog;
    };
    // Trace: 424 still gets the schema commands and 425 does not. 400 is below 401, so it gets no
    // schema or video tables. Dumps stop after 537 and the media server drop after 620. 621 only
    // rebuilds the index and reports no upgrade needed.
    const Case cases[] = {
        {420, true, Lines(kPhotoSchema, kVideoTables, kDropMediaServer, kDumps, kRebuildIndex), true},
        {424, true, Lines(kPhotoSchema, kVideoTables, kDropMediaServer, kDumps, kRebuildIndex), true},
        {425, true, Lines(kVideoTables, kDropMediaServer, kDumps, kRebuildIndex), true},
        {450, true, Lines(kVideoTables, kDropMediaServer, kDumps, kRebuildIndex), true},
        {400, true, Lines(kDropMediaServer, kDumps, kRebuildIndex), false},
        {537, true, Lines(kDropMediaServer, kDumps, kRebuildIndex), false},
        {600, true, Lines(kDropMediaServer, kRebuildIndex), false},
        {620, true, Lines(kDropMediaServer, kRebuildIndex), false},
        {621, false, Lines(kRebuildIndex), false},
        {700, false, Lines(kRebuildIndex), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        SetUp();
        UPDTSetMigrationFlags(c.build);
        // The function returns an int. Only 1 counts as needed.
        EXPECT_EQ(UPDTDatabaseUpgradeNeeded() == 1, c.needed);
        EXPECT_EQ(UPDTUpgradeDatabases(), 0);
        EXPECT_EQ(boardtest::RecordedCommandLines(), c.commands);
        const std::vector<std::string> logged = boardtest::SyslogMessages(LOG_ERR);
        // The video table step writes its one notice at LOG_ERR.
        EXPECT_EQ(logged, c.videoLog ? std::vector<std::string>{"Update photo db to add video tables"}
                                     : std::vector<std::string>{});
    }
}

TEST_F(DataUpgrade, DumpsGoIntoTheVolumeWhateverItsName) {
    // Each volume path holds a character the shell would take as syntax.
    for (const char *volume : {"/volume1", "/volume1/a b", "/volume1/it's", "/volume1/x;touch y", "/volume1/$(id)"}) {
        SCOPED_TRACE(volume);
        SetUp();
        ASSERT_EQ(mkdir(volume, 0755) == 0 || errno == EEXIST, true);
        // Truncates a path longer than the buffer and always ends it with a null.
        std::snprintf(gUpdate.szVolume, sizeof gUpdate.szVolume, "%s", volume);
        // Only the dump flag is set, so the commands are the dumps and the index rebuild.
        gMigration.databaseDump = true;
        EXPECT_EQ(UPDTUpgradeDatabases(), 0);
        EXPECT_EQ(boardtest::RecordedCommandLines(), Lines(kDumps, kRebuildIndex));
        // The dumps land as photo.sql and download.sql in @pgsql_upgrade under the volume,
        // whatever characters the path holds.
        const std::string dir = std::string(volume) + "/@pgsql_upgrade";
        EXPECT_TRUE(IsDirectory(dir));
        EXPECT_TRUE(boardtest::FileExists(dir + "/photo.sql"));
        EXPECT_TRUE(boardtest::FileExists(dir + "/download.sql"));
        // Nothing else was made or run.
        EXPECT_FALSE(boardtest::FileExists("/y"));
        EXPECT_FALSE(boardtest::FileExists("y"));
    }
}

TEST_F(DataUpgrade, PhotoIndexFoldersBecomeWritableByAll) {
    // Mode 0700 throughout, so any change made by the step shows.
    for (const char *dir : {"/var/services/photo", "/var/services/photo/trip", "/var/services/photo/trip/@eaDir",
                            "/var/services/photo/trip/@eaDir/a b", "/var/services/photo/@eaDir",
                            "/var/services/photo/keep"}) {
        ASSERT_EQ(mkdir(dir, 0700) == 0 || errno == EEXIST, true) << dir;
    }
    boardtest::WriteFile("/var/services/photo/trip/@eaDir/a b/thumb", "x");
    // A file inside an @eaDir must change too, not just the directories.
    chmod("/var/services/photo/trip/@eaDir/a b/thumb", 0600);
    UPDTFixPhotoFolderPermissions();
    auto mode = [](const std::string &path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        // Masking with 07777 drops the file type bits and leaves only permission and special bits.
        return st.st_mode & 07777;
    };
    // Only the @eaDir directories and everything under them become 0777. trip and keep keep 0700.
    EXPECT_EQ(mode("/var/services/photo/trip/@eaDir"), 0777u);
    EXPECT_EQ(mode("/var/services/photo/trip/@eaDir/a b"), 0777u);
    EXPECT_EQ(mode("/var/services/photo/trip/@eaDir/a b/thumb"), 0777u);
    EXPECT_EQ(mode("/var/services/photo/@eaDir"), 0777u);
    EXPECT_EQ(mode("/var/services/photo/trip"), 0700u);
    EXPECT_EQ(mode("/var/services/photo/keep"), 0700u);
}

} // namespace
