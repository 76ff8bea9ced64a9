// Reading the first (or last) line of a file that matches a pattern.
#define VEXA_MODULE "file_get_line"
#include "file_internal.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

// Returns the byte count of the copied line including its NUL, 0 with ERR_NOT_FOUND recorded when
// no line matches, or -1 on failure.
extern "C" int VLIBFileGetLine(const char *path, const char *pattern, char *line, int cbLine,
                               int flags) {
    if (!path || !pattern || !line || cbLine <= 0 || flags < 0) {
        return KV_FAIL(ERR_BAD_PARAMETERS);
    }
    try {
        const vexa::UniqueFd file = vexa::OpenFile(path, O_RDONLY);
        if (!file) return KV_FAIL(ERR_OPEN_FAILED);
        // With OP_FIND_NOCASE the pattern is upper-cased once here; if that fails, no line
        // matches.
        const vexa::LinePattern linePattern(pattern, flags);
        vexa::LineReader reader(file.get());
        std::string found;
        bool matched = false;
        std::string_view text;
        while (reader.Next(&text)) {
            if (!linePattern.Matches(text)) continue;
            found.assign(vexa::StripLineFeed(text));
            matched = true;
            // With OP_FIND_LAST the loop goes on, so each later match overwrites found and the
            // last one wins.
            if (!(flags & OP_FIND_LAST)) break;
        }
        if (reader.Error()) return KV_FAIL(reader.Error());
        if (!matched) {
            VEXA_ERR(ERR_NOT_FOUND);
            return 0;
        }
        // Zeroed first, so a caller hit by ERR_BAD_FORMAT or ERR_BUFFER_TOO_SMALL still holds an
        // empty string.
        std::memset(line, 0, static_cast<size_t>(cbLine));
        // The line goes out as a C string: a NUL byte inside would cut it.
        if (found.find('\0') != std::string::npos || found.size() >= INT_MAX) {
            return KV_FAIL(ERR_BAD_FORMAT);
        }
        // Example: a matched line "abc\n" is stored as "abc", so cb is 4 and cbLine must be at
        // least 4.
        const int cb = static_cast<int>(found.size()) + 1;
        if (cb > cbLine) return KV_FAIL(ERR_BUFFER_TOO_SMALL);
        std::memcpy(line, found.c_str(), static_cast<size_t>(cb));
        return cb;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
