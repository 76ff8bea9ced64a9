// Replacing every occurrence of a text in every line of a file.
#define VEXA_MODULE "file_replace_sub_str"
#include "file_internal.h"

#include <climits>
#include <fcntl.h>
#include <new>
#include <string>

// Returns the number of replacements (capped at INT_MAX), 0 with ERR_NOT_FOUND recorded when
// nothing matched, or the KV_FAIL result on failure.
extern "C" int VLIBFileReplaceSubStr(const char *path, const char *oldText,
                                     const char *newText) {
    // An empty oldText would be found at the same position again and again, so the replacing loop
    // would never end.
    if (!path || !oldText || !newText || !*oldText) return KV_FAIL(ERR_BAD_PARAMETERS);
    try {
        if (!vexa::PathFitsTempName(path)) return KV_FAIL(ERR_BAD_PARAMETERS);
        vexa::UniqueFd input = vexa::OpenFileToRewrite(path, O_RDONLY);
        if (!input) return KV_FAIL(ERR_OPEN_FAILED);

        vexa::SafeRewrite rewrite;
        if (const int code = rewrite.Begin(path, std::move(input))) return KV_FAIL(code);
        vexa::LineReader reader(rewrite.In());
        const std::string_view from(oldText);
        const std::string_view to(newText);
        long long replaced = 0;
        std::string edited;
        std::string_view line;
        while (reader.Next(&line)) {
            // Left to right; replaced text is not searched again.
            const std::string_view text = vexa::StripLineFeed(line);
            size_t start = 0;
            size_t found = text.find(from);
            // Lines without a match are written unchanged, with no copy.
            if (found == std::string_view::npos) {
                if (!rewrite.Write(line)) return KV_FAIL(ERR_WRITE_FAILED);
                continue;
            }
            edited.clear();
            // For example, text "aXbXc" with "X" to "YY": the match at 1 appends "a" and "YY"
            // (start 2), the match at 3 appends "b" and "YY" (start 4), then "c" and the feed
            // follow, giving "aYYbYYc" and 2 replacements.
            for (; found != std::string_view::npos; found = text.find(from, start)) {
                edited.append(text.substr(start, found - start)).append(to);
                // Moving past the whole match means overlaps count once: "aaa" with "aa" gives one
                // replacement.
                start = found + from.size();
                ++replaced;
            }
            edited.append(line.substr(start));
            if (!rewrite.Write(edited)) return KV_FAIL(ERR_WRITE_FAILED);
        }
        // A failed read must not pass as "not found"; Commit reports it instead.
        if (replaced == 0 && !reader.Error()) {
            rewrite.Discard(); // nothing to change: the file stays untouched
            VEXA_ERR(ERR_NOT_FOUND);
            return 0;
        }
        if (const int code = rewrite.Commit(reader, ERR_READ_FAILED)) return KV_FAIL(code);
        // The count is kept as long long, so a file with more matches than an int can hold still
        // returns INT_MAX.
        return replaced > INT_MAX ? INT_MAX : static_cast<int>(replaced);
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
