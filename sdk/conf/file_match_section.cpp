// Section headers: "[name]" lines that open a section of a settings file.
#define VEXA_MODULE "file_match_section"
#include "file_internal.h"

namespace vexa {

bool SectionHeaderNames(std::string_view line, std::string_view name) {
    if (!LineStartsSection(line)) return false;
    line.remove_prefix(1);
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ']') {
        return false;
    }
    return line.find_first_not_of(kLineSpace, name.size() + 1) == std::string_view::npos;
}

} // namespace vexa
