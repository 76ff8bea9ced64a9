// Removing every line of a key from a settings file.
#define VEXA_MODULE "file_remove_key"
#include "file_internal.h"

#include <fcntl.h>
#include <new>

// Returns the number of lines removed, 0 with ERR_NOT_FOUND recorded when no line has the key, or
// the KV_FAIL result on failure.
extern "C" int VLIBFileRemoveKey(const char *path, const char *key) {
    if (!path || !key) return KV_FAIL(ERR_BAD_PARAMETERS);
    try {
        // Rejects a path too long to also hold the temporary name (path plus ".XXXXXX") before
        // anything is opened.
        if (!vexa::PathFitsTempName(path)) return KV_FAIL(ERR_BAD_PARAMETERS);
        vexa::UniqueFd input = vexa::OpenFileToRewrite(path, O_RDONLY);
        if (!input) return KV_FAIL(ERR_OPEN_FAILED);

        vexa::SafeRewrite rewrite;
        if (const int code = rewrite.Begin(path, std::move(input))) return KV_FAIL(code);
        vexa::LineReader reader(rewrite.In());
        const std::string_view wantedKey(key);
        int removed = 0;
        std::string_view line;
        while (reader.Next(&line)) {
            // Every line with the key is dropped, not only the first; the parsed key is not needed
            // here, hence nullptr.
            if (vexa::LineKeyMatches(line, wantedKey, nullptr)) {
                ++removed;
            } else if (!rewrite.Write(line)) {
                return KV_FAIL(ERR_WRITE_FAILED);
            }
        }
        // The reader-error check keeps a failed read from passing as "not found"; Commit then
        // reports it.
        if (removed == 0 && !reader.Error()) {
            rewrite.Discard(); // nothing to change: the file stays untouched
            VEXA_ERR(ERR_NOT_FOUND);
            return 0;
        }
        // A read error other than out-of-memory, or a read that stopped early, comes back as
        // ERR_WRITE_FAILED here.
        if (const int code = rewrite.Commit(reader, ERR_WRITE_FAILED)) return KV_FAIL(code);
        return removed;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
