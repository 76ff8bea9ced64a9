// The group record: one block holding the header, the member pointer
// array and the texts. "nobody" and empty members are dropped.
#define VEXA_MODULE "group_alloc"
#include "account/account_internal.h"

#include <climits>

// Builds one group record in a single block laid out as the header, then the member pointer array,
// then the texts (the name first, then each kept member). It reuses the block already in *ppGroup
// through VEXACheckAndRealloc, so the same pointer can be passed again to refill it.
extern "C" int VEXAGroupAlloc2(VEXAGROUP **ppGroup, const char *name, int gid,
                               const char *const *members) try {
    if (!ppGroup || !name || !*name) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXAGROUP *old = *ppGroup;
    // True only when a text points into the current block; such names or members are refused
    // before anything is sized or copied.
    auto inside = [old](const char *text) {
        const auto *base = reinterpret_cast<const char *>(old);
        return old && text >= base && text < base + old->cbAlloc;
    };
    std::vector<const char *> kept;
    // Counts each text with its terminator; for example, the name "staff" needs 6 bytes.
    size_t texts = std::strlen(name) + 1;
    if (inside(name)) return ACC_FAIL(ERR_BAD_PARAMETERS);
    for (const char *const *member = members; member && *member; ++member) {
        if (inside(*member)) return ACC_FAIL(ERR_BAD_PARAMETERS);
        // Empty members and "nobody" are dropped and take no space; duplicate members are kept.
        if (!**member || std::strcmp(*member, "nobody") == 0) continue;
        kept.push_back(*member);
        texts += std::strlen(*member) + 1;
    }
    // One slot per kept member plus the closing null; two kept members need 3 pointers.
    const size_t pointers = (kept.size() + 1) * sizeof(char *);
    const size_t need = sizeof(VEXAGROUP) + pointers + texts;
    // The size must fit cbAlloc, which is an int.
    if (need > INT_MAX) return ACC_FAIL(ERR_BAD_PARAMETERS);
    // The members are copied before the old block can move.
    std::vector<std::string> copies(kept.begin(), kept.end());
    const std::string nameCopy(name);
    void *block = old;
    int cbAlloc = old ? old->cbAlloc : 0;
    // On failure *ppGroup is cleared and -1 is returned with whatever error the reallocation set.
    if (VEXACheckAndRealloc(&block, &cbAlloc, static_cast<int>(need)) != 0) {
        *ppGroup = nullptr;
        return -1;
    }
    auto *group = static_cast<VEXAGROUP *>(block);
    char *bytes = static_cast<char *>(block);
    group->ppszMember = reinterpret_cast<char **>(bytes + sizeof(VEXAGROUP));
    char *next = bytes + sizeof(VEXAGROUP) + pointers;
    auto place = [&next](const std::string &text) {
        std::memcpy(next, text.c_str(), text.size() + 1);
        char *placed = next;
        next += text.size() + 1;
        return placed;
    };
    group->szName = place(nameCopy);
    for (size_t i = 0; i < copies.size(); ++i) group->ppszMember[i] = place(copies[i]);
    group->ppszMember[copies.size()] = nullptr;
    group->gid = gid;
    group->type = vexa::account::IsDomainName(nameCopy) ? AUTH_DOMAIN : AUTH_LOCAL;
    // Records the size the reallocation reports, which can be larger than need.
    group->cbAlloc = cbAlloc;
    *ppGroup = group;
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
