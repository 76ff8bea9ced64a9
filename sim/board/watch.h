// The update's progress drawn the way the web interface shows it, from the
// board's "/tmp/update.progress" (one record "%c:%d:      ": stage letter
// and percentage, or minus the result code at the end) and the "extramsg"
// of "/tmp/update.message".
#ifndef BOARDSIM_WATCH_H
#define BOARDSIM_WATCH_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

struct ProgressRecord {
    char stage = 0;
    int value = 0;
    // The update is over: stage R, or a negative value (minus the result).
    bool Ended() const { return stage == 'R' || value < 0; }
    int Result() const { return value < 0 ? -value : 0; }
};

// Parses the start of a progress file ("P:40:" and whatever follows).
std::optional<ProgressRecord> ParseProgressRecord(std::string_view text);
// The message key of a result code ("upgrade_success", "error_dirop", ...).
std::string_view ResultMessageKey(int result);
// The text of one state: a stage line and, at the end, the result and the
// message lines; each line ends with a newline.
std::string DrawProgress(const ProgressRecord &record, const std::optional<std::string> &message);

// Draws the progress of the board at ROOT whenever it changes.
class ProgressWatcher {
public:
    ProgressWatcher(const std::string &root, std::FILE *out);
    // Reads the progress file and draws it when it changed since the last
    // drawing (or always with FORCE). True when it shows the end.
    bool Poll(bool force = false);
    // What the file held when the watch began, so that a record of an
    // earlier run is not drawn as this run's first.
    void SkipCurrent();
    bool SeenAny() const { return last_.has_value(); }

private:
    std::optional<std::string> ReadProgress() const;
    std::optional<std::string> ReadMessage() const;

    std::string progressPath_, messagePath_;
    std::FILE *out_;
    std::optional<std::string> last_;
};

// `boardsim watch ROOT [--once]`: exit status 0, or 1 when ROOT is no board
// or (with ONCE) there is no progress to show.
int Watch(const std::string &root, bool once);

} // namespace boardsim

#endif
