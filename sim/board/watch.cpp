/*
 * Reads the board's progress file and draws each new state as a padded stage name with a 20-cell
 * bar and, at the end, the result code's message key and the update's extra message.
 * ProgressWatcher keeps the last raw text it drew, so Poll draws only when the file's bytes
 * change. Watch checks that ROOT is a board and then either polls briefly with retries (once) or
 * polls every 100 ms until a record shows the end.
 */
#include "watch.h"

#include "files.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace boardsim {

namespace {

constexpr int kBarWidth = 20;
constexpr long kPollMillis = 100;

// nanosleep writes the time left back into ts, so a sleep cut short by a signal resumes for the
// remainder only.
void SleepMillis(long millis) {
    struct timespec ts {
        millis / 1000, (millis % 1000) * 1000000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Letters without a name show as "stage X".
std::string StageName(char stage) {
    switch (stage) {
    case 'A': return "analysis";
    case 'P': return "patching";
    case 'C': return "configuration";
    case 'R': return "finished";
    }
    return std::string("stage ") + stage;
}

// The value of KEY in a key="value" file's text.
std::optional<std::string> KeyValue(std::string_view text, std::string_view key) {
    // Lines are scanned in order and the first match wins. Requiring '=' right after the key keeps
    // "extramsg2=..." from matching "extramsg". Quotes are removed only when they enclose the
    // whole value: extramsg="disk full" gives disk full.
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string_view value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace

// The text needs a letter A to Z, a ':', an optional '-', one to ten digits and a closing ':'. For
// example, "P:40:" gives P and 40, and "C:-13:" gives -13, which counts as ended with result 13.
// "P:40" without the final colon is rejected.
std::optional<ProgressRecord> ParseProgressRecord(std::string_view text) {
    if (text.size() < 4 || text[1] != ':') return std::nullopt;
    ProgressRecord record;
    record.stage = text[0];
    if (record.stage < 'A' || record.stage > 'Z') return std::nullopt;
    size_t i = 2;
    bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    size_t digits = 0;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    if (digits == 0 || i >= text.size() || text[i] != ':') return std::nullopt;
    record.value = static_cast<int>(negative ? -value : value);
    return record;
}

// The index is the result code: 0 gives "upgrade_success" and 3 gives "error_dirop", while codes
// outside 0 to 24 get "(no message key)".
std::string_view ResultMessageKey(int result) {
    static constexpr std::string_view kKeys[] = {
        "upgrade_success",      "error_dirop",          "error_dirop",          "error_dirop",
        "error_bootmediaop",    "error_bootmediaop",    "error_read_ver",       "error_read_patch_ver",
        "error_read_mod",       "error_read_patch_mod", "error_version",        "error_model",
        "error_company",        "error_patch",          "error_update_unknown", "error_update_unknown",
        "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_update_unknown",
        "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_memory",
        "error_reboot",
    };
    static_assert(std::size(kKeys) == 25, "one message key per result code");
    if (result < 0 || result >= static_cast<int>(std::size(kKeys))) return "(no message key)";
    return kKeys[result];
}

std::string DrawProgress(const ProgressRecord &record, const std::optional<std::string> &message) {
    char name[32];
    // The stage name is padded to 14 columns so that the bars of successive lines line up.
    std::snprintf(name, sizeof name, "%-14s", StageName(record.stage).c_str());
    std::string out = name;
    if (record.Ended() && record.Result() != 0) {
        out += "failed\n";
    } else {
        int percent = record.Ended() ? 100 : record.value;
        // For example, 40% fills 40*20/100 = 8 of the 20 cells; values above 100 fill the whole
        // bar but print as given.
        int filled = std::min(percent, 100) * kBarWidth / 100;
        char tail[16];
        std::snprintf(tail, sizeof tail, "] %3d%%\n", percent);
        out += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '.') +
               tail;
    }
    if (!record.Ended()) return out;
    out += "result " + std::to_string(record.Result()) + ": " + std::string(ResultMessageKey(record.Result())) + "\n";
    if (message && !message->empty()) out += "message: " + *message + "\n";
    return out;
}

ProgressWatcher::ProgressWatcher(const std::string &root, std::FILE *out)
    : progressPath_(root + "/tmp/update.progress"), messagePath_(root + "/tmp/update.message"), out_(out) {}

// With LOCK_NB a poll never waits on the writer, and a locked file reads as nothing for now. A
// single read of at most 64 bytes is taken; a missing, empty or unreadable file gives nullopt.
std::optional<std::string> ProgressWatcher::ReadProgress() const {
    int fd = ::open(progressPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The writer holds an exclusive lock while it rewrites the record; a
    // record being written is read at the next poll.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> ProgressWatcher::ReadMessage() const {
    auto text = ReadWholeFile(messagePath_);
    if (!text) return std::nullopt;
    return KeyValue(*text, "extramsg");
}

void ProgressWatcher::SkipCurrent() { last_ = ReadProgress(); }

// Compares raw text, so rewriting the same record draws nothing. last_ is set only after a
// successful parse, so SeenAny means something was drawn. The message file is read only for an
// ended record.
bool ProgressWatcher::Poll(bool force) {
    auto text = ReadProgress();
    if (!text) return false;
    auto record = ParseProgressRecord(*text);
    if (!record) return false;
    if (force || !last_ || *last_ != *text) {
        last_ = text;
        std::fputs(DrawProgress(*record, record->Ended() ? ReadMessage() : std::nullopt).c_str(), out_);
        std::fflush(out_);
    }
    return record->Ended();
}

// With ONCE, up to 50 tries are made 10 ms apart, and the call succeeds as soon as any record has
// been drawn. Otherwise it polls every 100 ms until the end, printing the waiting notice once and
// only while nothing has been drawn.
int Watch(const std::string &root, bool once) {
    if (!IsDirectory(root + "/.boardsim")) {
        std::fprintf(stderr, "boardsim: no board at %s\n", root.c_str());
        return 1;
    }
    ProgressWatcher watcher(root, stdout);
    if (once) {
        // A record being rewritten is there again a moment later.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (watcher.Poll(true) || watcher.SeenAny()) return 0;
            SleepMillis(10);
        }
        std::fprintf(stderr, "boardsim: no update progress in %s/tmp/update.progress\n", root.c_str());
        return 1;
    }
    bool told = false;
    while (!watcher.Poll()) {
        if (!told && !watcher.SeenAny()) {
            std::fprintf(stderr, "boardsim: waiting for %s/tmp/update.progress\n", root.c_str());
            told = true;
        }
        SleepMillis(kPollMillis);
    }
    return 0;
}

} // namespace boardsim
