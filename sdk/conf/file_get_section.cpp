// Reading the key lines of a section into a map.
#define VEXA_MODULE "file_get_section"
#include "file_internal.h"

#include <fcntl.h>
#include <new>
#include <string>

namespace {

// The list that VLIBStrSepPair fills, freed on every way out.
struct PairList {
    SzList *list = nullptr;
    ~PairList() { VLIBSzListFree(list); }
};

} // namespace

extern "C" int VLIBFileGetSection(const char *path, const char *section, SzHash **ppsh) {
    if (!path || !section || !ppsh || !*ppsh) return KV_FAIL(ERR_BAD_PARAMETERS);
    try {
        const vexa::UniqueFd file = vexa::OpenFile(path, O_RDONLY);
        if (!file) return KV_FAIL(ERR_OPEN_FAILED);

        vexa::LineReader reader(file.get());
        PairList pair;
        std::string text;
        bool inSection = false;
        const std::string_view name(section);
        std::string_view line;
        while (reader.Next(&line)) {
            if (!inSection) {
                inSection = vexa::SectionHeaderNames(line, name);
                continue;
            }
            if (vexa::LineStartsSection(line)) break; // the next section begins
            if (vexa::IsCommentLine(line)) continue;
            const std::string_view body = vexa::StripLineFeed(line);
            if (body.find('=') == std::string_view::npos) continue;
            // Keys and values are texts: a NUL byte would silently cut them.
            if (body.find('\0') != std::string_view::npos) return KV_FAIL(ERR_BAD_FORMAT);
            text.assign(body);
            if (pair.list) VLIBSzListReset(pair.list);
            if (VLIBStrSepPair(text.c_str(), &pair.list) < 0) {
                if (VLIBErrGet() == ERR_BAD_PARAMETERS) continue; // empty key
                return -1;
            }
            if (VLIBSzHashSetValue(ppsh, SzVLIBSzListGet(pair.list, 0),
                                   SzVLIBSzListGet(pair.list, 1)) < 0) {
                return -1;
            }
        }
        if (reader.Error()) return KV_FAIL(reader.Error());
        return (*ppsh)->nEntry;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
