// Writes one event into the log file of its class, dropping the oldest
// records when the file would outgrow its maximum size. A damaged log is
// moved aside and a new one started.
#define VEXA_MODULE "log_set"
#include "eventlog_internal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

namespace {

using namespace vexa::eventlog;

constexpr int kOpenAttempts = 11; // the first and ten retries, a second apart
constexpr int kReopenAttempts = 10;
// Names a damaged log is moved to: the suffix, then numbered ones.
constexpr const char *kDamagedSuffix = ".damaged";
constexpr int kDamagedNames = 100;

// A configured size: a decimal number that fits the file's offsets and the
// size argument of VEXALogChangeSize.
bool ParseSize(const char *text, uint32_t *size) {
    if (!*text) return false;
    uint64_t n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (n > INT32_MAX) return false;
    }
    *size = static_cast<uint32_t>(n);
    return true;
}

int Fail(int code, int line, const char *what, const char *path) {
    VLIBErrSet(code, VEXA_MODULE, line);
    VLIBSyslog(LOG_ERR, "%s:%d %s %s", VEXA_MODULE, line, what, path);
    return -1;
}

// Whether fd is the file at path.
bool IsFileAt(int fd, const char *path) {
    struct stat held {}, now {};
    return fstat(fd, &held) == 0 && stat(path, &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

// Opens the log, creating it, and takes its lock. The lock is taken on the
// file that is at the path once it is held: a file replaced meanwhile (a
// shrink renames a new one over it) or moved aside (a damaged one) is
// opened again. With shrinkClass, a log larger than maxSize is shrunk by
// VEXALogChangeSize for that class first (which reports a missing log).
// *held is the stat of the file returned, taken under the lock, when
// *heldKnown.
vexa::UniqueFd OpenLocked(const char *path, int shrinkClass, uint64_t maxSize, struct stat *held,
                          bool *heldKnown) {
    for (int reopen = 0; reopen < kReopenAttempts; ++reopen) {
        vexa::UniqueFd fd;
        if (shrinkClass) {
            fd.reset(open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
            if (!fd && errno == ENOENT) {
                VEXALogChangeSize(static_cast<int>(maxSize), shrinkClass);
                shrinkClass = 0;
            }
        }
        for (int attempt = 0; attempt < kOpenAttempts && !fd; ++attempt) {
            if (attempt > 0) sleep(1);
            fd.reset(open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
        }
        if (!fd) return fd;
        // Without the lock after ten seconds the write goes ahead anyway.
        if (!LockLog(fd.get())) return fd;
        struct stat now {};
        *heldKnown = fstat(fd.get(), held) == 0;
        if (stat(path, &now) != 0) {
            if (errno == ENOENT) continue; // moved aside meanwhile
            return fd;
        }
        if (!*heldKnown || held->st_dev != now.st_dev || held->st_ino != now.st_ino) continue; // replaced
        if (shrinkClass && held->st_size > static_cast<off_t>(maxSize)) {
            // The shrink takes the lock itself and replaces the file.
            fd.reset();
            VEXALogChangeSize(static_cast<int>(maxSize), shrinkClass);
            shrinkClass = 0;
            continue;
        }
        return fd;
    }
    return vexa::UniqueFd();
}

// Moves the damaged log held as fd aside, under the first free name of
// "<path>.damaged", "<path>.damaged.1", ... (earlier damaged logs are
// kept), so that the next open starts a new log. The lock stays on the
// moved file: a writer waiting for it finds the path changed and opens the
// new log. False when the log could not be moved.
bool MoveDamagedAside(const char *path, int fd, std::string *aside) {
    if (!IsFileAt(fd, path)) return false;
    for (int n = 0; n < kDamagedNames; ++n) {
        *aside = std::string(path) + kDamagedSuffix + (n > 0 ? "." + std::to_string(n) : "");
        // A link never replaces a file that is there already.
        if (link(path, aside->c_str()) == 0) {
            if (unlink(path) == 0) return true;
            unlink(aside->c_str());
            return false;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// The outcome of one attempt: 0, -1, or kMovedAside when a damaged log was
// moved aside and the record is still to be written into a new one.
constexpr int kMovedAside = 1;

// (shrinkClass: as for OpenLocked)
int WriteRecordOnce(const char *path, uint64_t maxSize, const std::string &record, bool mayMoveAside,
                    int shrinkClass) {
    struct stat held {};
    bool heldKnown = false;
    vexa::UniqueFd fd = OpenLocked(path, shrinkClass, maxSize, &held, &heldKnown);
    if (!fd) {
        VLIBSyslog(LOG_ERR, "logfile %s open error while writing!", path);
        VEXA_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    unsigned char header[kHeaderSize] = {};
    const ssize_t cb = pread(fd.get(), header, sizeof header, 0);
    uint32_t start = kHeaderSize, end = kHeaderSize;
    // The size of the file from the lock on, unless a header is written.
    bool sizeKnown = heldKnown;
    if (cb < 4 || std::memcmp(header, VEXALOG_MAGIC, 4) != 0) {
        sizeKnown = false;
        // A new file, or one whose header is damaged.
        if (!WriteFreshHeader(fd.get())) return Fail(ERR_WRITE_FAILED, __LINE__, "cannot write the header of", path);
    } else if (cb < static_cast<ssize_t>(kHeaderSize)) {
        sizeKnown = false;
        unsigned char offsets[8];
        Put32(offsets, kHeaderSize);
        Put32(offsets + 4, kHeaderSize);
        if (!WriteAt(fd.get(), kStartOffset, offsets, sizeof offsets)) {
            return Fail(ERR_WRITE_FAILED, __LINE__, "cannot write the header of", path);
        }
    } else {
        start = Get32(header + kStartOffset);
        end = Get32(header + kEndOffset);
    }

    const FdLogBytes bytes =
        sizeKnown ? FdLogBytes(fd.get(), static_cast<uint64_t>(held.st_size)) : FdLogBytes(fd.get());
    if (!bytes.Ok()) return Fail(ERR_STAT_FAILED, __LINE__, "cannot stat", path);
    WritePlan plan;
    if (const int code = PlanWriteAhead(bytes, start, end, maxSize, static_cast<uint32_t>(record.size()), &plan)) {
        if (code == ERR_NO_SPACE) return Fail(code, __LINE__, "record too large for", path);
        // A damaged log would fail every later write: it is kept aside and
        // a new log begins.
        std::string aside;
        if (!mayMoveAside || !MoveDamagedAside(path, fd.get(), &aside)) {
            return Fail(code, __LINE__, "damaged records in", path);
        }
        VLIBSyslog(LOG_ERR, "%s:%d damaged records in %s: moved to %s, a new log started", VEXA_MODULE, __LINE__,
                   path, aside.c_str());
        return kMovedAside;
    }
    if (plan.reset) {
        unsigned char offsets[8];
        Put32(offsets, kHeaderSize);
        Put32(offsets + 4, kHeaderSize);
        if (!WriteAt(fd.get(), kStartOffset, offsets, sizeof offsets) || fdatasync(fd.get()) != 0) {
            return Fail(ERR_WRITE_FAILED, __LINE__, "cannot empty", path);
        }
    } else {
        static const unsigned char kWrapMark[kWrapMarkSize] = {0, 0};
        if (plan.wrapMarkAt >= 0 &&
            !WriteAt(fd.get(), static_cast<uint64_t>(plan.wrapMarkAt), kWrapMark, sizeof kWrapMark)) {
            return Fail(ERR_WRITE_FAILED, __LINE__, "cannot mark the wrap in", path);
        }
        if (plan.start != start && !WriteStart(fd.get(), plan.start)) {
            return Fail(ERR_WRITE_FAILED, __LINE__, "cannot drop records of", path);
        }
    }
    if (!WriteAt(fd.get(), plan.position, record.data(), record.size())) {
        return Fail(ERR_WRITE_FAILED, __LINE__, "cannot write a record to", path);
    }
    if (!WriteEnd(fd.get(), plan.position + static_cast<uint32_t>(record.size()))) {
        return Fail(ERR_WRITE_FAILED, __LINE__, "cannot write the end of", path);
    }
    if (!heldKnown || (held.st_mode & 07777) != 0600) fchmod(fd.get(), 0600);
    // Closing releases the lock.
    if (::close(fd.release()) != 0) return Fail(ERR_WRITE_FAILED, __LINE__, "cannot close", path);
    return 0;
}

int WriteRecord(const char *path, uint64_t maxSize, const std::string &record, int shrinkClass) {
    const int result = WriteRecordOnce(path, maxSize, record, true, shrinkClass);
    return result == kMovedAside ? WriteRecordOnce(path, maxSize, record, false, 0) : result;
}

} // namespace

extern "C" int VEXALogSet(int logClass, uint16_t level, uint32_t event, const char *text3, const char *text4,
                          const char *text5, const char *text6) {
    if (logClass < 1 || logClass > 8) {
        VLIBSyslog(LOG_ERR, "logclass error!");
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const LogClass *settings = FindLogClass(logClass);
    if (!settings) { // class 4 has no file
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        // The system log classes share one file and its size.
        const int sizeClass = logClass <= VEXALOG_CLASS_MAN ? VEXALOG_CLASS_SYS : logClass;
        uint32_t maxSize = settings->defaultMax;
        // Whether the log is shrunk to maxSize before the record is written.
        bool shrink = true;
        ClassSettings configured;
        if (!ReadLogSettings(logClass, &configured) && access(SZF_VEXALOG_CONF, F_OK) != 0) {
            if (VLIBLogSetLogConf() != 0) return -1;
            ReadLogSettings(logClass, &configured);
        } else {
            if (logClass > VEXALOG_CLASS_MAN) {
                VLIBSyslog(LOG_INFO, "VEXA : log file %s opened", SZF_VEXALOG_CONF);
            }
            uint32_t size = 0;
            shrink = configured.hasSize && ParseSize(configured.sizeText, &size);
            if (shrink) maxSize = size;
        }
        const char *path = configured.hasPath && configured.path[0] ? configured.path : settings->defaultPath;
        // The shrink of the class's own log waits until the log is open and
        // its size known; another file is shrunk first, as the log is not it.
        const char *shrinkPath = ChangeSizePath(sizeClass);
        if (shrink && shrinkPath && std::strcmp(shrinkPath, path) != 0) {
            VEXALogChangeSize(static_cast<int>(maxSize), sizeClass);
            shrink = false;
        }

        // A null text is stored empty, an empty one as a single space.
        const char *given[4] = {text3, text4, text5, text6};
        const std::string program = ProgramShortName();
        const std::string user = ActingUserName();
        std::string_view texts[6] = {program, user};
        for (int i = 0; i < 4; ++i) texts[2 + i] = !given[i] ? "" : !*given[i] ? " " : given[i];
        std::string record;
        if (!BuildRecord(level, static_cast<uint32_t>(std::time(nullptr)), event, texts, &record)) {
            if (shrink) VEXALogChangeSize(static_cast<int>(maxSize), sizeClass); // as a write would
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return WriteRecord(path, maxSize, record, shrink ? sizeClass : 0);
    } catch (...) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
