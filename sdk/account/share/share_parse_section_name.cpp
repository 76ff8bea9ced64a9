// The name of a section header line: the text after "[" (or the whole
// line) up to "]".
#define VEXA_MODULE "share_parse_section_name"
#include "account/account_internal.h"

extern "C" int VEXAShareParseSectionName(const char *line, char *buf, int cbBuf) try {
    if (!line || !buf || cbBuf <= 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    std::string_view text(line);
    if (!text.empty() && text.front() == '[') text.remove_prefix(1);
    const size_t end = text.find(']');
    if (end != std::string_view::npos) text = text.substr(0, end);
    if (text.size() >= static_cast<size_t>(cbBuf)) return ACC_FAIL(ERR_BUFFER_TOO_SMALL);
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return static_cast<int>(text.size());
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
