// The photo and download databases of older builds, and the media server
// database that new builds no longer have, brought to what the new
// application versions expect. Every command's outcome is ignored: a
// database that is missing or already converted makes its command fail in
// the database tools, and the update goes on.
#include "flash/flash.h"
#include "migrate/data_upgrade.h"
#include "updater.h"

#include <cstdlib>
#include <string>
#include <syslog.h>

namespace {

constexpr const char *kPhotoSchema[] = {
    "su -l admin -c \"/usr/vexa/pgsql/bin/psql photo -c 'ALTER TABLE photo_image ALTER timetaken TYPE "
    "varchar(64)'\"",
    "su -l admin -c \"/usr/vexa/pgsql/bin/psql photo -c 'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT "
    "false'\"",
};
constexpr const char *kVideoTables[] = {
    "su -l admin -c \"/usr/vexa/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial NOT NULL,path text "
    "NOT NULL,name varchar(100),email varchar(128),\"comment\" text,date timestamp,updated char(1),CONSTRAINT "
    "video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER TABLE video_comment OWNER TO admin;'\"",
    "su -l admin -c \"/usr/vexa/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT NULL,path text NOT "
    "NULL, title text, description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),CONSTRAINT "
    "video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc OWNER TO admin;'\"",
};
constexpr const char *kDropMediaServer = "su -l admin -c \"/usr/vexa/pgsql/bin/dropdb mediaserver\"";
constexpr const char *kRebuildIndex = "/usr/vexa/bin/vexaindex -R all";
// Where the dumps go on the volume; the volume path is quoted for the shell.
constexpr const char *kDumpDir = "/@pgsql_upgrade";
constexpr const char *kDumpCommand = "/usr/vexa/pgsql/bin/pg_dump -C -o -U admin ";

void Run(const std::string &command) {
    int status = std::system(command.c_str());
    (void)status;
}

} // namespace

extern "C" int UPDTDatabaseUpgradeNeeded(void) {
    return gMigration.photoSchema || gMigration.videoTables || gMigration.mediaServer || gMigration.databaseDump ? 1
                                                                                                                : 0;
}

extern "C" int UPDTUpgradeDatabases(void) {
    if (gMigration.photoSchema) {
        for (const char *command : kPhotoSchema) Run(command);
    }
    if (gMigration.videoTables) {
        VLIBSyslog(LOG_ERR, "Update photo db to add video tables");
        for (const char *command : kVideoTables) Run(command);
    }
    if (gMigration.mediaServer) Run(kDropMediaServer);
    if (gMigration.databaseDump) {
        const std::string dir = UPDTShellWord(std::string(gUpdate.szVolume) + kDumpDir);
        Run("mkdir " + dir);
        for (const char *database : {"photo", "download"})
            Run(kDumpCommand + std::string(database) + " > " + dir + "/" + database + ".sql");
    }
    Run(kRebuildIndex);
    return 0;
}
