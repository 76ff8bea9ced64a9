// Replacing (mode 1) or removing (mode 0) every section of a name. Comment
// lines inside the section stay where they are.
#define VEXA_MODULE "file_modify_section"
#include "file_internal.h"

#include <fcntl.h>
#include <new>
#include <string>

extern "C" int VLIBFileModifySection(const char *path, const char *name, const char *newName,
                                     const SzHash *psh, int mode, const char *format) {
    if (!path || !name || (mode != 0 && mode != 1) || (mode == 1 && !psh)) {
        return KV_FAIL(ERR_BAD_PARAMETERS);
    }
    try {
        if (!vexa::PathFitsTempName(path)) return KV_FAIL(ERR_BAD_PARAMETERS);
        // The block that takes the place of each header of the section.
        std::string block;
        if (mode == 1) {
            const char *header = newName ? newName : name;
            vexa::LineFormat lineFormat;
            if (!lineFormat.Parse(format) || !vexa::FitsOneLine(header)) {
                return KV_FAIL(ERR_BAD_PARAMETERS);
            }
            block.append("[").append(header).append("]\n");
            if (vexa::HashToLines(psh, lineFormat, &block) < 0) return -1;
        }

        vexa::UniqueFd input = vexa::OpenFileToRewrite(path, O_RDONLY);
        if (!input) return KV_FAIL(ERR_OPEN_FAILED);
        vexa::SafeRewrite rewrite;
        if (const int code = rewrite.Begin(path, std::move(input))) return KV_FAIL(code);
        vexa::LineReader reader(rewrite.In());
        bool found = false;
        bool inSection = false;
        const std::string_view sectionName(name);
        std::string_view line;
        while (reader.Next(&line)) {
            if (vexa::LineStartsSection(line)) {
                inSection = vexa::SectionHeaderNames(line, sectionName);
                if (inSection) {
                    found = true;
                    if (!rewrite.Write(block)) return KV_FAIL(ERR_WRITE_FAILED);
                    continue;
                }
            } else if (inSection && !vexa::IsCommentLine(line)) {
                continue; // a body line of the old section
            }
            if (!rewrite.Write(line)) return KV_FAIL(ERR_WRITE_FAILED);
        }
        // Even without a match the rewrite completes (with the same content).
        if (const int code = rewrite.Commit(reader, ERR_READ_FAILED)) return KV_FAIL(code);
        if (!found) {
            VEXA_ERR(ERR_NOT_FOUND);
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
