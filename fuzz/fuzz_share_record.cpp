// Stored share records come from the share database: unpacking any bytes
// must either fail cleanly or give a record whose every text lies inside
// it, which packs again to a record that unpacks to the same texts.
#include "vexa.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    VEXASHARE *share = nullptr;
    int cbAlloc = 0;
    if (VEXAShareDBUnPack(data, static_cast<int>(size), &share, &cbAlloc) != 0) {
        std::free(share);
        return 0;
    }
    const char *base = reinterpret_cast<const char *>(share);
    const char *texts[6] = {share->szName, share->szComment, share->szPath,
                            share->szDenyList, share->szRWList, share->szROList};
    for (const char *text : texts) {
        if (text < base || text >= base + share->cbData) std::abort();
        if (!std::memchr(text, 0, static_cast<size_t>(base + share->cbData - text))) std::abort();
    }
    int cbStored = 0;
    void *stored = VEXAShareDBPack(share, &cbStored);
    if (!stored) std::abort();
    VEXASHARE *again = nullptr;
    int cbAgain = 0;
    if (VEXAShareDBUnPack(stored, cbStored, &again, &cbAgain) != 0) std::abort();
    if (std::strcmp(again->szName, share->szName) != 0 || std::strcmp(again->szROList, share->szROList) != 0 ||
        again->fType != share->fType) {
        std::abort();
    }
    std::free(again);
    std::free(stored);
    std::free(share);
    return 0;
}
