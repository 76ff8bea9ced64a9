// What the migration tests share: a file's mode and owner as a migration
// leaves them.
#ifndef MIGRATION_TEST_SUPPORT_H
#define MIGRATION_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace migrationtest {

struct Meta {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// The permission bits, owner and group of a file (the test fails when it
// does not exist).
inline Meta MetaOf(const char *path) {
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

} // namespace migrationtest

#endif
