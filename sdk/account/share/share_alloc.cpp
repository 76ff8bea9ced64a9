// A validated copy of a share record: one block, the header followed by
// the texts placed from the end backwards (the name last).
#define VEXA_MODULE "share_alloc"
#include "account/account_internal.h"

#include <climits>

// Checks the source, then copies it into a single calloc'd block, so one free releases the record
// with all its texts; every failure records an error and returns nullptr.
extern "C" VEXASHARE *VEXAShareAlloc(const VEXASHARE *pSource) {
    // A null record or name, or a negative type, browseable or ftp flag, is rejected before any
    // text is looked at.
    if (!pSource || !pSource->szName || pSource->fType < 0 || pSource->fBrowseable < 0 ||
        pSource->fFtpWriteOnly < 0) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (!vexa::account::NameCheck(pSource->szName, 32)) {
        VEXA_ERR(ERR_SHARE_NAME_INVALID);
        return nullptr;
    }
    // The path must be present and absolute, that is, begin with '/'.
    if (!pSource->szPath || pSource->szPath[0] != '/') {
        VEXA_ERR(ERR_SHARE_PATH_INVALID);
        return nullptr;
    }
    // Field order; the name ends the block.
    const char *texts[6] = {pSource->szName,   pSource->szComment, pSource->szPath,
                            pSource->szDenyList, pSource->szRWList, pSource->szROList};
    // The size is the header plus each non-empty text with its terminator; null or empty texts
    // take no room. Example: name "docs", path "/v", others empty gives sizeof(VEXASHARE) + 5 + 3.
    size_t need = sizeof(VEXASHARE);
    for (const char *text : texts) {
        // A line break would end the line of the configuration file.
        if (text && std::strpbrk(text, "\r\n")) {
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
        if (text && *text) need += std::strlen(text) + 1;
    }
    // cbAlloc and cbData are int32_t, so larger blocks cannot be described.
    if (need > INT_MAX) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    auto *share = static_cast<VEXASHARE *>(std::calloc(1, need));
    if (!share) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *end = reinterpret_cast<char *>(share) + need;
    // The last byte of the block is zero, since calloc cleared it and the name's own terminator
    // lands there. Every null or empty field points at it and reads as "".
    char *empty = end - 1;
    char **fields[6] = {&share->szName,     &share->szComment, &share->szPath,
                        &share->szDenyList, &share->szRWList,  &share->szROList};
    // Each text is copied just below the previous one, in the order of texts. The name takes the
    // tail and szROList lies nearest the header.
    for (int i = 0; i < 6; ++i) {
        const char *text = texts[i];
        if (!text || !*text) {
            *fields[i] = empty;
            continue;
        }
        const size_t length = std::strlen(text) + 1;
        end -= length;
        std::memcpy(end, text, length);
        *fields[i] = end;
    }
    share->fType = pSource->fType;
    share->fBrowseable = pSource->fBrowseable;
    share->fFtpWriteOnly = pSource->fFtpWriteOnly;
    // Both sizes are the whole block, header included.
    share->cbAlloc = static_cast<int32_t>(need);
    share->cbData = static_cast<int32_t>(need);
    return share;
}
