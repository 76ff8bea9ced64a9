// The event log's settings as the writer reads them: each class's path and
// size keys in "/etc/vexalog.conf", with the rules of VLIBFileGetKeyValue
// (the first line of a key decides, a line without a value counts as
// absent, a value too long for its buffer or holding a NUL byte as
// unreadable).
//
// Every class's keys are read in one pass and kept for the process's later
// writes while the file stays the one read: the same device, inode, size,
// modification and change time. A file changed within the second it was
// read in could keep all of these (file times advance in clock ticks, on
// some file systems in whole seconds), so such a reading is used once and
// not kept: any later change of a kept file shows in its times. Rewrites
// through the library replace the file, which gives it a new inode.
#define VEXA_MODULE "log_settings"
#include "eventlog_internal.h"

#include "conf/file_internal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace vexa::eventlog {

namespace {

constexpr int kClasses = 8;

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
};

bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const Identity &kept, const struct stat &st) {
    return kept.dev == st.st_dev && kept.ino == st.st_ino && kept.size == st.st_size &&
           SameTime(kept.modified, st.st_mtim) && SameTime(kept.changed, st.st_ctim);
}

struct KeptSettings {
    std::mutex mutex;
    bool valid = false;
    Identity file;
    ClassSettings classes[kClasses];
};

KeptSettings &Kept() {
    static KeptSettings kept;
    return kept;
}

// value into a buffer of its own size; false when it does not fit it, or
// holds a NUL byte, or the line has none.
template <size_t N> bool TakeValue(const vexa::KeyLine &line, char (&buffer)[N]) {
    if (!line.hasValue || line.value.size() >= N || line.value.find('\0') != std::string_view::npos) return false;
    std::memcpy(buffer, line.value.data(), line.value.size());
    buffer[line.value.size()] = '\0';
    return true;
}

// Every class's keys from the open settings file, in one pass; false when
// a read failed (the keys after it are then absent).
bool ReadAllClasses(int fd, uint64_t size, ClassSettings (&out)[kClasses]) {
    bool sizeSeen[kClasses] = {}, pathSeen[kClasses] = {};
    vexa::LineReader reader(fd, size);
    vexa::KeyLine parsed;
    std::string_view line;
    while (reader.Next(&line)) {
        for (int i = 0; i < kClasses; ++i) {
            const LogClass *c = FindLogClass(i + 1);
            if (!c) continue;
            if (!sizeSeen[i] && vexa::LineKeyMatches(line, c->sizeKey, &parsed)) {
                sizeSeen[i] = true;
                out[i].hasSize = TakeValue(parsed, out[i].sizeText);
            }
            if (!pathSeen[i] && vexa::LineKeyMatches(line, c->pathKey, &parsed)) {
                pathSeen[i] = true;
                out[i].hasPath = TakeValue(parsed, out[i].path);
            }
        }
    }
    return reader.Error() == 0;
}

} // namespace

bool ReadLogSettings(int logClass, ClassSettings *out) {
    *out = ClassSettings();
    if (logClass < 1 || logClass > kClasses) return true;
    KeptSettings &kept = Kept();
    // A writer never waits for another thread's reading (nor, in a child
    // forked meanwhile, for a lock that no thread of it will release): it
    // reads the file itself then.
    const std::unique_lock<std::mutex> hold(kept.mutex, std::try_to_lock);
    struct stat st {};
    if (hold && kept.valid && stat(SZF_VEXALOG_CONF, &st) == 0 && SameFile(kept.file, st)) {
        *out = kept.classes[logClass - 1];
        return true;
    }
    if (hold) kept.valid = false;
    // The second the reading begins in, before the file is opened.
    struct timespec readAt {};
    clock_gettime(CLOCK_REALTIME_COARSE, &readAt);
    const vexa::UniqueFd file(open(SZF_VEXALOG_CONF, O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    // A directory opens but does not read: its keys stay absent.
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    ClassSettings classes[kClasses];
    const bool whole = ReadAllClasses(file.get(), static_cast<uint64_t>(st.st_size), classes);
    *out = classes[logClass - 1];
    if (hold && whole && st.st_mtim.tv_sec < readAt.tv_sec && st.st_ctim.tv_sec < readAt.tv_sec) {
        kept.file = Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        std::copy(std::begin(classes), std::end(classes), std::begin(kept.classes));
        kept.valid = true;
    }
    return true;
}

} // namespace vexa::eventlog
