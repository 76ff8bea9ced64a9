// A file of the board written whole by a migration: the new content goes
// into a temporary file beside the target, which is flushed, synced, given
// its mode and renamed over the target, and the folder is synced after the
// rename. A cut at any step leaves the old file or the new one, never a
// part of either; a replacement not committed removes its temporary file.
//
// Rules for its users:
//  - Write through File() only. Every failure is logged with the step that
//    failed, naming the file by its log name ("passwd" gives "mkstemp
//    passwd tmpfile failed", "rename passwd failed"); with no log name,
//    Create() logs nothing and the caller logs its own line (errno kept).
//  - The temporary name is the target's with ".XXXXXX" (mkstemp), in the
//    target's own folder, so the rename never crosses a file system.
#ifndef UPDT_MIGRATE_REPLACEMENT_FILE_H
#define UPDT_MIGRATE_REPLACEMENT_FILE_H

#include <cstdio>
#include <string>
#include <sys/types.h>

namespace updt {

class ReplacementFile {
public:
    // TARGET is the file replaced, MODE the mode it gets, LOG_NAME its name
    // in the log lines (null: Create() does not log).
    ReplacementFile(const char *target, mode_t mode, const char *logName)
        : target_(target), mode_(mode), logName_(logName) {}
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Creates the temporary file; false (logged) when it cannot be made.
    bool Create();
    FILE *File() const { return file_; }
    // Flushes, syncs, sets the mode, renames over the target and syncs the
    // folder; false (logged) at the first step that failed.
    bool Commit();

private:
    std::string target_;
    mode_t mode_;
    const char *logName_;
    std::string name_;
    int fd_ = -1;
    FILE *file_ = nullptr;
};

} // namespace updt

#endif
