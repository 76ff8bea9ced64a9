// Splitting a string into its non-empty tokens.
#define VEXA_MODULE "string_tok"
#include "vexa_internal.h"

#include <new>
#include <string>
#include <string_view>

// Unlike VLIBStrSep, this needs an existing list. Returns the count of tokens appended, or -1.
extern "C" int VLIBStrTok(const char *text, const char *delimiters, SzList **ppsl) {
    if (!text || !delimiters || !ppsl || !*ppsl) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        const std::string_view rest(text);
        int appended = 0;
        // Leading delimiters are skipped, so a text made only of delimiters appends nothing and
        // returns 0.
        size_t begin = rest.find_first_not_of(delimiters);
        while (begin != std::string_view::npos) {
            const size_t end = rest.find_first_of(delimiters, begin);
            const std::string token(rest.substr(begin, end - begin));
            // Tokens appended before a failure stay in the list.
            if (VLIBSzListPush(ppsl, token.c_str()) < 0) return -1;
            ++appended;
            // A run of delimiters counts as one. When end is npos this search also gives npos,
            // which ends the loop.
            begin = rest.find_first_not_of(delimiters, end);
        }
        return appended;
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
