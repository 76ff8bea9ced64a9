// Setting a key of a settings file: the first line with the key is replaced,
// later lines with it are dropped, and the key is appended when absent. A
// missing file is created with the one line.
#define VEXA_MODULE "file_set_key_value"
#include "file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>

extern "C" int VLIBFileSetKeyValue(const char *path, const char *key, const char *value,
                                   const char *format) {
    if (!path || !key || !value) return KV_FAIL(ERR_BAD_PARAMETERS);
    try {
        // The format is checked, never handed to printf; a key or value that
        // is not a single line would write lines of its own.
        vexa::LineFormat lineFormat;
        if (!lineFormat.Parse(format) || !vexa::FitsOneLine(key) ||
            !vexa::FitsOneLine(value) || !vexa::PathFitsTempName(path)) {
            return KV_FAIL(ERR_BAD_PARAMETERS);
        }

        std::string newLine;
        struct stat st {};
        vexa::UniqueFd input = vexa::OpenFileToRewrite(path, O_RDONLY, &st);
        if (!input) {
            if (errno != ENOENT) return KV_FAIL(ERR_OPEN_FAILED);
            lineFormat.Append(&newLine, key, value);
            if (const int code = vexa::CreateFileWithContent(path, newLine)) return KV_FAIL(code);
            return 1;
        }

        vexa::SafeRewrite rewrite;
        if (const int code = rewrite.Begin(path, std::move(input), &st)) return KV_FAIL(code);
        vexa::LineReader reader(rewrite.In(), rewrite.InputSize());
        const std::string_view wantedKey(key);
        bool replaced = false;
        std::string_view line;
        vexa::KeyLine parsed;
        while (reader.Next(&line)) {
            if (!vexa::LineKeyMatches(line, wantedKey, &parsed)) {
                if (!rewrite.Write(line)) return KV_FAIL(ERR_WRITE_FAILED);
                continue;
            }
            if (replaced) continue; // a later duplicate of the key
            // The line keeps its own key text, spacing and quotes included.
            newLine.clear();
            lineFormat.Append(&newLine, parsed.keyText, value);
            if (!rewrite.Write(newLine)) return KV_FAIL(ERR_WRITE_FAILED);
            replaced = true;
        }
        if (!replaced && !reader.Error()) {
            newLine.clear();
            if (!reader.LastLineEnded()) newLine.push_back('\n'); // keep the last line whole
            lineFormat.Append(&newLine, key, value);
            if (!rewrite.Write(newLine)) return KV_FAIL(ERR_WRITE_FAILED);
        }
        if (const int code = rewrite.Commit(reader, ERR_WRITE_FAILED)) return KV_FAIL(code);
        return 1;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
