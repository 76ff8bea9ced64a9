// Appending a new section, filled from a map, at the end of a file.
#define VEXA_MODULE "file_add_section"
#include "file_internal.h"

#include <fcntl.h>
#include <new>
#include <string>

// Returns 1 once the section is appended, 0 without touching the file when a header of that name
// is already there, and a failure value otherwise.
extern "C" int ErrVLIBFileAddSection(const char *path, const char *section, const SzHash *psh,
                                     const char *format) {
    if (!path || !section || !psh) return KV_FAIL(ERR_BAD_PARAMETERS);
    try {
        vexa::LineFormat lineFormat;
        if (!lineFormat.Parse(format) || !vexa::FitsOneLine(section)) {
            return KV_FAIL(ERR_BAD_PARAMETERS);
        }
        // The whole block is built before the file is opened, so a bad format or a failing map
        // leaves the file untouched.
        std::string block = "[";
        block.append(section).append("]\n");
        if (vexa::HashToLines(psh, lineFormat, &block) < 0) return -1;

        vexa::UniqueFd file = vexa::OpenFileToRewrite(path, O_RDWR);
        if (!file) return KV_FAIL(ERR_OPEN_FAILED);
        vexa::LineReader reader(file.get());
        const std::string_view name(section);
        std::string_view line;
        while (reader.Next(&line)) {
            if (vexa::SectionHeaderNames(line, name)) return 0; // already there
        }
        // A read error stops the append, so a section is never added to a file that was only
        // partly checked.
        if (reader.Error()) return KV_FAIL(reader.Error());

        if (const int code = vexa::AppendLinesInPlace(file.get(), block)) {
            return KV_FAIL(code);
        }
        // The close result is checked, since a failing close can mean the appended block was not
        // written.
        if (::close(file.release()) != 0) return KV_FAIL(ERR_WRITE_FAILED);
        return 1;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
