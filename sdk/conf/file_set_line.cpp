// Replacing or deleting the first (or last) line of a file that matches a
// pattern.
#define VEXA_MODULE "file_set_line"
#include "file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>

// Returns 1 once the line is replaced, or deleted when newLine is null (the empty replacement
// writes nothing in its place), and 0 with ERR_NOT_FOUND recorded when no line matches.
extern "C" int VLIBFileSetLine(const char *path, const char *pattern, const char *newLine,
                               int flags) {
    if (!path || !pattern) return KV_FAIL(ERR_BAD_PARAMETERS);
    try {
        if (!vexa::PathFitsTempName(path)) return KV_FAIL(ERR_BAD_PARAMETERS);
        std::string replacement;
        if (newLine) replacement.append(newLine).push_back('\n');

        vexa::UniqueFd input = vexa::OpenFileToRewrite(path, O_RDONLY);
        // A missing file is created holding only the replacement line, or empty when newLine is
        // null; the pattern is not consulted.
        if (!input) {
            if (errno != ENOENT) return KV_FAIL(ERR_OPEN_FAILED);
            if (const int code = vexa::CreateFileWithContent(path, replacement)) {
                return KV_FAIL(code);
            }
            return 1;
        }

        // Two passes: first find the index of the line, then rewind and copy. The reader keeps the
        // raw descriptor, which rewrite holds open after the move.
        vexa::LineReader reader(input.get());
        // The index is zero-based and negative when nothing matches; OP_FIND_LAST picks the last
        // match instead of the first.
        const long long target = vexa::FindMatchingLine(
            reader, vexa::LinePattern(pattern, flags), (flags & OP_FIND_LAST) != 0);
        if (reader.Error() == ERR_OUT_OF_MEMORY) return KV_FAIL(ERR_OUT_OF_MEMORY);
        // Rewind seeks to offset 0 and clears the reader's state; a failed seek counts as a read
        // failure.
        if (reader.Error() || !reader.Rewind()) return KV_FAIL(ERR_READ_FAILED);
        // No rewrite has begun yet, so no temporary file is left behind.
        if (target < 0) {
            VEXA_ERR(ERR_NOT_FOUND);
            return 0;
        }

        vexa::SafeRewrite rewrite;
        if (const int code = rewrite.Begin(path, std::move(input))) return KV_FAIL(code);
        long long index = 0;
        std::string_view line;
        while (reader.Next(&line)) {
            // The index is compared before it is incremented, so a target of 2 replaces the third
            // line.
            if (!rewrite.Write(index++ == target ? std::string_view(replacement) : line)) {
                return KV_FAIL(ERR_WRITE_FAILED);
            }
        }
        if (const int code = rewrite.Commit(reader, ERR_READ_FAILED)) return KV_FAIL(code);
        return 1;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
