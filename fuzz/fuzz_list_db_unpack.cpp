// Stored string lists come from database records: unpacking any bytes must
// either fail cleanly or give a list whose every item can be read and that
// packs back to the same bytes.
#include "vexa.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    SzList *psl = VEXAListDBUnpack(data, static_cast<int>(size));
    if (!psl) return 0;
    size_t total = 0;
    for (int i = 0; i < psl->nItem; ++i) total += std::strlen(SzVLIBSzListGet(psl, i));
    void *packed = VEXAListDBPack(psl, psl->cbAlloc);
    if (!packed || std::memcmp(packed, data, size) != 0) std::abort();
    std::free(packed);
    // A list that came from storage keeps working as a list.
    VLIBSzListPush(&psl, "appended");
    VLIBSzListFree(psl);
    return total == static_cast<size_t>(-1);
}
