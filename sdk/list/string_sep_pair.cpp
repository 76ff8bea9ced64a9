// Splitting a "key = value" text at its first "=" into a trimmed key and value.
#define VEXA_MODULE "string_sep_pair"
#include "vexa_internal.h"

#include <new>
#include <string>
#include <string_view>

namespace {

std::string Trimmed(std::string_view part) {
    std::string copy(part);
    const int cb = VLIBStrTrimSpace(copy.data(), nullptr);
    copy.resize(static_cast<size_t>(cb));
    return copy;
}

// Appends to the list behind ppsl, creating the list when there is none yet.
int Append(SzList **ppsl, const std::string &text) {
    if (!*ppsl) {
        *ppsl = PslVLIBSzListAlloc(0);
        if (!*ppsl) return -1;
    }
    return VLIBSzListPush(ppsl, text.c_str());
}

} // namespace

extern "C" int VLIBStrSepPair(const char *text, SzList **ppsl) {
    if (!text || !ppsl) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        const std::string_view whole(text);
        const size_t equals = whole.find('=');
        if (equals == std::string_view::npos) {
            // No value at all: the text is kept as a key, and the split fails.
            if (Append(ppsl, Trimmed(whole)) < 0) return -1;
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const std::string key = Trimmed(whole.substr(0, equals));
        if (key.empty()) {
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const std::string value = Trimmed(whole.substr(equals + 1));
        const int keyIndex = Append(ppsl, key);
        if (keyIndex < 0) return -1;
        if (Append(ppsl, value) < 0) {
            // Key and value go in together or not at all (a failed append
            // leaves the list as it was, so the key is still at keyIndex).
            SzVLIBSzListRemove(*ppsl, keyIndex);
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
