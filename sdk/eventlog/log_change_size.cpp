// Shrinks a log that has outgrown a new maximum size: the oldest records
// are dropped until the rest fits, and the rest is written in order, from
// the first record place, into a new file that replaces the log.
#define VEXA_MODULE "log_change_size"
#include "eventlog_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

namespace {

using namespace vexa::eventlog;

// One first attempt plus up to ten retries, one second apart.
constexpr int kOpenAttempts = 11;

// Process-wide counter of the temporary names made.
int gTempCounter = 0;

// Records code with this module and the given line, logs what failed on which path, and returns -1
// so callers can return it directly.
int Fail(int code, int line, const char *what, const char *path) {
    VLIBErrSet(code, VEXA_MODULE, line);
    VLIBSyslog(LOG_ERR, "%s:%d %s %s", VEXA_MODULE, line, what, path);
    return -1;
}

// With madeName, each attempt makes a fresh name from path, the process id and the counter, such
// as path + "1234-0" and then path + "1234-1", and opens it with mode 0600. A name clash under
// O_EXCL fails that attempt, and the next one tries a new name. The result is empty when every
// attempt fails.
vexa::UniqueFd OpenWithRetries(const char *path, int flags, std::string *madeName = nullptr) {
    vexa::UniqueFd fd;
    for (int attempt = 0; attempt < kOpenAttempts && !fd; ++attempt) {
        if (attempt > 0) sleep(1);
        if (madeName) {
            *madeName = path + std::to_string(getpid()) + "-" + std::to_string(gTempCounter++);
            fd.reset(open(madeName->c_str(), flags, 0600));
        } else {
            fd.reset(open(path, flags));
        }
    }
    return fd;
}

} // namespace

extern "C" int VEXALogChangeSize(int newMax, int logClass) {
    const char *path = ChangeSizePath(logClass);
    // A class without a file, a missing file, or a file already no larger than newMax is not an
    // error: the call returns 0.
    if (!path) return 0;
    struct stat st {};
    if (stat(path, &st) != 0) {
        VLIBSyslog(LOG_ERR, "VEXALogChangeSize : logfile %s not existed", path);
        return 0;
    }
    if (st.st_size <= newMax) return 0;
    // This bound is checked only once the file is found larger, so a tiny newMax given for a small
    // file still returns 0.
    if (newMax < static_cast<int>(kHeaderSize)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Allocation failures of the strings and vectors below are turned into ERR_OUT_OF_MEMORY.
    try {
        vexa::UniqueFd in = OpenWithRetries(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (!in) return Fail(ERR_OPEN_FAILED, __LINE__, "cannot open", path);
        // Writers wait while the log is replaced (they check, once they hold
        // the lock, that they hold the file at the path).
        LockLog(in.get());

        unsigned char header[kHeaderSize] = {};
        uint32_t start = kHeaderSize, end = kHeaderSize;
        // A file that is too short or lacks the magic is taken as an empty log with start and end
        // both at the header size, so no records are copied.
        if (pread(in.get(), header, sizeof header, 0) == static_cast<ssize_t>(kHeaderSize) &&
            std::memcmp(header, VEXALOG_MAGIC, 4) == 0) {
            start = Get32(header + kStartOffset);
            end = Get32(header + kEndOffset);
        }
        // Made after the lock, since it fixes the size and reads ahead, and the old file is never
        // written to.
        const FdLogBytes bytes(in.get());
        std::vector<RecordSpan> records;
        if (!bytes.Ok()) return Fail(ERR_STAT_FAILED, __LINE__, "cannot stat", path);
        // A damaged log is left as it is; nothing is created.
        if (const int code = WalkRecords(bytes, start, end, &records)) {
            return Fail(code, __LINE__, "damaged records in", path);
        }
        // The oldest go until the rest fits.
        uint64_t kept = 0;
        for (const RecordSpan &r : records) kept += r.length;
        size_t first = 0;
        // Records are dropped oldest first. With newMax 300 and records of 100, 120 and 90 bytes,
        // kept starts at 310; header plus 310 exceeds 300, so the 100-byte record goes, and 226
        // fits, leaving first at 1.
        while (first < records.size() && kHeaderSize + kept > static_cast<uint64_t>(newMax)) {
            kept -= records[first++].length;
        }

        std::string tempPath;
        vexa::UniqueFd out = OpenWithRetries(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, &tempPath);
        if (!out) return Fail(ERR_OPEN_FAILED, __LINE__, "cannot create a new file for", path);
        // Closes and removes the temporary file, so any failure from here on leaves the original
        // log untouched.
        const auto discard = [&](int code, int line, const char *what) {
            out.reset();
            unlink(tempPath.c_str());
            return Fail(code, line, what, path);
        };
        // The fresh header still says the log is empty; its end is set only after every record is
        // copied.
        if (!WriteFreshHeader(out.get())) return discard(ERR_WRITE_FAILED, __LINE__, "cannot write the header for");
        uint64_t at = kHeaderSize;
        std::string record;
        for (size_t i = first; i < records.size(); ++i) {
            record.resize(records[i].length);
            // Reads longer than half a block go straight to the file, and shorter ones come from
            // the read-ahead block.
            if (!bytes.Read(records[i].offset, record.data(), record.size())) {
                return discard(ERR_READ_FAILED, __LINE__, "cannot read a record of");
            }
            if (!WriteAt(out.get(), at, record.data(), record.size())) {
                return discard(ERR_WRITE_FAILED, __LINE__, "cannot copy a record of");
            }
            at += record.size();
        }
        unsigned char endBytes[4];
        // The kept records lie back to back from the first record place, so the new log is
        // unwrapped: start stays at the header size and end is where copying stopped.
        Put32(endBytes, static_cast<uint32_t>(at));
        // The new file is synced and closed, with the close result checked, before it can take the
        // log's place.
        if (!WriteAt(out.get(), kEndOffset, endBytes, sizeof endBytes) || fsync(out.get()) != 0 ||
            ::close(out.release()) != 0) {
            return discard(ERR_WRITE_FAILED, __LINE__, "cannot write the new file for");
        }
        // rename swaps the new file in at path in one step; on failure the temporary file is
        // removed and the old log remains.
        if (std::rename(tempPath.c_str(), path) != 0) {
            unlink(tempPath.c_str());
            return Fail(ERR_RENAME_FAILED, __LINE__, "cannot replace", path);
        }
        // Sets the mode to exactly 0600 whatever the umask did at creation; the result is not
        // checked.
        chmod(path, 0600);
        return 0;
    } catch (...) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
