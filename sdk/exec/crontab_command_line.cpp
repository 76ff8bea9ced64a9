// Crontab lines found by their command: the command field of a line, and
// reading or rewriting the first line whose command field is a given
// command.
#define VEXA_MODULE "crontab_command_line"
#include "exec_internal.h"

#include "conf/file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <new>

namespace vexa {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Fields before the command: minute, hour, day of month, month, weekday
// and user; or a "@" word for the time and the user.
constexpr int kTimeAndUserFields = 6;
constexpr int kWordAndUserFields = 2;

} // namespace

bool CrontabCommand(std::string_view line, std::string_view *command) {
    // StripLineFeed runs before trimming, and only space, tab and carriage return count as blanks,
    // so a line ending in "\r\n" leaves no blank at either end.
    line = TrimBlanks(StripLineFeed(line));
    if (line.empty() || line.front() == '#') return false;
    // A line starting with "@" has two fields before the command (the word and the user); any
    // other line has six. So "@reboot root /bin/x" gives "/bin/x", and "0 3 * * * root /bin/x a"
    // gives "/bin/x a" with the inner blank kept.
    const int fields = line.front() == '@' ? kWordAndUserFields : kTimeAndUserFields;
    for (int i = 0; i < fields; ++i) {
        // If the text runs out before every field is skipped, the line has no command. The check
        // after the loop catches a line that ends right after its last field.
        if (line.empty()) return false;
        while (!line.empty() && !IsBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    }
    if (line.empty()) return false;
    *command = line;
    return true;
}

bool CrontabLineIsFor(std::string_view line, std::string_view command) {
    // The wanted command is trimmed like the field it is compared with, and an empty command
    // matches no line.
    command = TrimBlanks(command);
    std::string_view field;
    return !command.empty() && CrontabCommand(line, &field) && field == command;
}

// Returns 1, with the first matching line (without its line feed) in *line. Returns 0 when no line
// matches. Returns a negated error code when opening or reading fails or memory runs out.
int FindCrontabLine(const char *path, std::string_view command, std::string *line) {
    try {
        const UniqueFd file = OpenFile(path, O_RDONLY);
        if (!file) return -ERR_OPEN_FAILED;
        LineReader reader(file.get());
        std::string_view text;
        while (reader.Next(&text)) {
            if (!CrontabLineIsFor(text, command)) continue;
            line->assign(StripLineFeed(text));
            return 1;
        }
        return reader.Error() ? -reader.Error() : 0;
    } catch (const std::bad_alloc &) {
        return -ERR_OUT_OF_MEMORY;
    }
}

int SetCrontabLine(const char *path, std::string_view command, const char *newLine) {
    try {
        if (!PathFitsTempName(path)) return -ERR_BAD_PARAMETERS;
        std::string replacement;
        // A null newLine leaves the replacement empty, so the matching line is deleted; any other
        // text gets its own line feed.
        if (newLine) replacement.append(newLine).push_back('\n');
        UniqueFd input = OpenFileToRewrite(path, O_RDONLY);
        if (!input) return -ERR_OPEN_FAILED;

        // The line is looked for in the file that is then rewritten.
        LineReader reader(input.get());
        // Lines are counted from 0. The loop stops at the first match, so later lines for the same
        // command are copied as they are.
        long long target = -1, index = 0;
        std::string_view line;
        while (target < 0 && reader.Next(&line)) {
            if (CrontabLineIsFor(line, command)) target = index;
            ++index;
        }
        if (reader.Error() == ERR_OUT_OF_MEMORY) return -ERR_OUT_OF_MEMORY;
        // The same open file is read a second time from its start for the copy, so the search and
        // the copy see the same contents.
        if (reader.Error() || !reader.Rewind()) return -ERR_READ_FAILED;
        // No matching line: 0 is returned and the file is not rewritten.
        if (target < 0) return 0;

        SafeRewrite rewrite;
        if (const int code = rewrite.Begin(path, std::move(input))) return -code;
        index = 0;
        while (reader.Next(&line)) {
            // Every line is copied unchanged except the one at target, which the replacement takes
            // the place of; with target 2, the third line is replaced.
            if (!rewrite.Write(index++ == target ? std::string_view(replacement) : line)) return -ERR_WRITE_FAILED;
        }
        if (const int code = rewrite.Commit(reader, ERR_READ_FAILED)) return -code;
        return 1;
    } catch (const std::bad_alloc &) {
        return -ERR_OUT_OF_MEMORY;
    }
}

} // namespace vexa
