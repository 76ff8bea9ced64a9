// Adding a line to a file: at its end, as its first line, or before or after
// the first (or last) line that matches a pattern.
#define VEXA_MODULE "file_add_line"
#include "file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>

extern "C" int VLIBFileAddLine(const char *path, const char *pattern, const char *newLine,
                               int flags) {
    if (!path || !newLine || flags < 0) return KV_FAIL(ERR_BAD_PARAMETERS);
    try {
        if (!vexa::PathFitsTempName(path)) return KV_FAIL(ERR_BAD_PARAMETERS);
        std::string added(newLine);
        added.push_back('\n');

        vexa::UniqueFd input = vexa::OpenFileToRewrite(path, O_RDWR);
        if (!input) {
            if (errno != ENOENT) return KV_FAIL(ERR_OPEN_FAILED);
            if (const int code = vexa::CreateFileWithContent(path, added)) return KV_FAIL(code);
            return 1;
        }

        const bool after = (flags & OP_ADD_AFTER) != 0;
        if (!pattern && after) {
            // Appending needs no rewrite: the line goes on at the end in place.
            if (const int code = vexa::AppendLinesInPlace(input.get(), added)) {
                return KV_FAIL(code);
            }
            if (::close(input.release()) != 0) return KV_FAIL(ERR_WRITE_FAILED);
            return 1;
        }

        vexa::LineReader reader(input.get());
        long long target = -1; // no pattern: the new line goes first
        if (pattern) {
            target = vexa::FindMatchingLine(reader, vexa::LinePattern(pattern, flags),
                                            (flags & OP_FIND_LAST) != 0);
            if (reader.Error() == ERR_OUT_OF_MEMORY) return KV_FAIL(ERR_OUT_OF_MEMORY);
            if (reader.Error() || !reader.Rewind()) return KV_FAIL(ERR_READ_FAILED);
            if (target < 0) {
                VEXA_ERR(ERR_NOT_FOUND);
                return 0;
            }
        }

        vexa::SafeRewrite rewrite;
        if (const int code = rewrite.Begin(path, std::move(input))) return KV_FAIL(code);
        if (!pattern && !rewrite.Write(added)) return KV_FAIL(ERR_WRITE_FAILED);
        long long index = 0;
        std::string_view line;
        while (reader.Next(&line)) {
            const bool here = index++ == target;
            bool written = true;
            if (here && !after) written = rewrite.Write(added);
            written = written && rewrite.Write(line);
            if (here && after) {
                // After a last line without its line feed the new line still
                // starts a line of its own.
                if (!reader.LastLineEnded()) written = written && rewrite.Write("\n");
                written = written && rewrite.Write(added);
            }
            if (!written) return KV_FAIL(ERR_WRITE_FAILED);
        }
        if (const int code = rewrite.Commit(reader, ERR_READ_FAILED)) return KV_FAIL(code);
        return 1;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
