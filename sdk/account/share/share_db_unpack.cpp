// A share record from its stored form. Every offset and length is checked
// against the bytes really there; a corrupt record is ERR_BAD_FORMAT.
#define VEXA_MODULE "share_db_unpack"
#include "account/account_internal.h"

using namespace vexa::account;

// A non-null *ppShare is reused, with *pcbAlloc giving its size, and grown as needed. If growing
// fails, *ppShare becomes nullptr. Returns 0 on success.
extern "C" int VEXAShareDBUnPack(const void *stored, int cbStored, VEXASHARE **ppShare,
                                 int *pcbAlloc) try {
    // Stored offsets count from byte 4, so a text that begins at stored byte 48 has offset 44.
    constexpr uint32_t kRecordHead = 44;
    if (!stored || !ppShare || !pcbAlloc) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const auto *bytes = static_cast<const unsigned char *>(stored);
    // The buffer must hold the 48 header bytes plus at least the one text byte that must be the
    // terminator.
    if (cbStored < 48 + 1) return ACC_FAIL(ERR_BAD_FORMAT);
    const uint32_t total = LoadBE32(bytes + 40);
    const uint32_t recordSize = LoadBE32(bytes + 44);
    // For example, cbStored 60 needs total 60 and recordSize 56, with 12 text bytes at 48..59. The
    // final NUL ensures that every text starting inside the record ends inside the buffer.
    if (total != static_cast<uint32_t>(cbStored) || recordSize != total - 4 ||
        bytes[cbStored - 1] != 0) {
        return ACC_FAIL(ERR_BAD_FORMAT);
    }
    const int32_t flags[3] = {static_cast<int32_t>(LoadBE32(bytes + 28)),
                              static_cast<int32_t>(LoadBE32(bytes + 32)),
                              static_cast<int32_t>(LoadBE32(bytes + 36))};
    uint32_t offsets[6];
    for (int i = 0; i < 6; ++i) {
        offsets[i] = LoadBE32(bytes + 4 + 4 * i);
        // Offsets from 44 to recordSize-1 map to stored bytes 48..cbStored-1, which is exactly the
        // text area.
        if (offsets[i] < kRecordHead || offsets[i] >= recordSize) return ACC_FAIL(ERR_BAD_FORMAT);
    }
    const size_t textBytes = recordSize - kRecordHead;
    const int need = static_cast<int>(sizeof(VEXASHARE) + textBytes);
    void *block = *ppShare;
    // A block whose size is not known cannot be reused.
    if (block && *pcbAlloc <= 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (VEXACheckAndRealloc(&block, pcbAlloc, need) != 0) {
        *ppShare = nullptr;
        return -1;
    }
    auto *share = static_cast<VEXASHARE *>(block);
    char *texts = static_cast<char *>(block) + sizeof(VEXASHARE);
    std::memcpy(texts, bytes + 48, textBytes);
    char **fields[6] = {&share->szName,     &share->szComment, &share->szPath,
                        &share->szDenyList, &share->szRWList,  &share->szROList};
    // The pointers are rebuilt relative to the new block; for example, offset 50 becomes texts +
    // 6.
    for (int i = 0; i < 6; ++i) *fields[i] = texts + (offsets[i] - kRecordHead);
    share->fType = flags[0];
    share->fBrowseable = flags[1];
    share->fFtpWriteOnly = flags[2];
    // cbData covers the header plus the texts, which is the span VEXAShareDBPack reads back.
    share->cbAlloc = *pcbAlloc;
    share->cbData = need;
    *ppShare = share;
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
