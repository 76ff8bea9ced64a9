// Splitting a string at every delimiter character, empty fields included.
#define VEXA_MODULE "string_sep"
#include "vexa_internal.h"

#include <new>
#include <string>
#include <string_view>

// Returns the count of fields appended, or -1. A null *ppsl first gets a new list.
extern "C" int VLIBStrSep(const char *text, const char *delimiters, SzList **ppsl) {
    if (!text || !delimiters || !ppsl) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        if (!*ppsl) {
            *ppsl = PslVLIBSzListAlloc(0);
            if (!*ppsl) return -1;
        }
        const std::string_view rest(text);
        int appended = 0;
        size_t begin = 0;
        for (;;) {
            // At the last field end is npos and substr takes the rest. So "a,,b" split at ","
            // gives "a", "" and "b", a trailing delimiter adds a final empty field, and an empty
            // text yields one empty field.
            const size_t end = rest.find_first_of(delimiters, begin);
            const std::string field(rest.substr(begin, end - begin));
            // Fields appended before a failure stay in the list.
            if (VLIBSzListPush(ppsl, field.c_str()) < 0) return -1;
            ++appended;
            if (end == std::string_view::npos) return appended;
            begin = end + 1;
        }
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
