// The stored form of a share record: a zero word, the six text offsets
// (from offset 4), the three flags, the total length and the record size
// as big-endian 32-bit words, then the texts as in the record.
#define VEXA_MODULE "share_db_pack"
#include "account/account_internal.h"

using namespace vexa::account;

namespace {
constexpr uint32_t kRecordHead = 44; // the record's header on the appliance
}

extern "C" void *VEXAShareDBPack(const VEXASHARE *pShare, int *pcbStored) {
    if (!pShare || !pcbStored || pShare->cbData < static_cast<int32_t>(sizeof(VEXASHARE))) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    const auto *base = reinterpret_cast<const char *>(pShare);
    const uint32_t textBytes = static_cast<uint32_t>(pShare->cbData) - sizeof(VEXASHARE);
    const uint32_t recordSize = kRecordHead + textBytes;
    const uint32_t total = recordSize + 4;
    auto *stored = static_cast<unsigned char *>(std::calloc(1, total));
    if (!stored) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const char *const texts[6] = {pShare->szName,     pShare->szComment, pShare->szPath,
                                  pShare->szDenyList, pShare->szRWList,  pShare->szROList};
    for (int i = 0; i < 6; ++i) {
        const auto at = static_cast<size_t>(texts[i] - base);
        if (!texts[i] || at < sizeof(VEXASHARE) || at >= static_cast<size_t>(pShare->cbData)) {
            std::free(stored);
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        StoreBE32(stored + 4 + 4 * i, static_cast<uint32_t>(kRecordHead + (at - sizeof(VEXASHARE))));
    }
    StoreBE32(stored + 28, static_cast<uint32_t>(pShare->fType));
    StoreBE32(stored + 32, static_cast<uint32_t>(pShare->fBrowseable));
    StoreBE32(stored + 36, static_cast<uint32_t>(pShare->fFtpWriteOnly));
    StoreBE32(stored + 40, total);
    StoreBE32(stored + 44, recordSize);
    std::memcpy(stored + 48, base + sizeof(VEXASHARE), textBytes);
    *pcbStored = static_cast<int>(total);
    return stored;
}
