// The parsers of the account flat files, line by line, without the caches
// around them: the first byte chooses the file ("/etc/passwd",
// "/etc/shadow", "/etc/group" or the Samba configuration), the rest is its
// text. Passwd lines become records (packed again into a line), shadow
// lines their fields, group lines group records; the Samba configuration's
// section headers and key lines become share records, which are packed
// into their stored form and unpacked again. Every line must fail cleanly
// or succeed, never crash. (fuzz_account_caches builds the caches from such
// files end to end.)
#include "vexa.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

void UserLine(const std::string &line) {
    VEXAUSER *user = nullptr;
    SzList *fields = nullptr;
    if (VEXAUserDBUnpack(line.c_str(), 7, &user, &fields) == 0 && user) {
        char *packed = nullptr;
        int cbPacked = 0;
        VEXAUserDBPack(user, &packed, &cbPacked);
        std::free(packed);
    }
    std::free(user);
    VLIBSzListFree(fields);
}

void ShadowLine(const std::string &line) {
    SzList *fields = nullptr;
    if (VEXAUserDBUnpack(line.c_str(), 9, nullptr, &fields) == 0 && fields) {
        for (int i = 0; i < fields->nItem; ++i)
            if (!SzVLIBSzListGet(fields, i)) std::abort();
    }
    VLIBSzListFree(fields);
}

void GroupLine(const std::string &line) {
    VEXAGROUP *group = nullptr;
    VEXAGroupDBUnpack(line.c_str(), &group);
    std::free(group);
}

// One share section: its record (as the cache build makes it, less the
// check of its user lists against the account caches), stored and read
// back.
void ShareSection(const std::string &name, SzHash *map) {
    if (name.empty() || !map || map->nEntry == 0) return;
    VEXASHARE source{};
    auto text = [map](const char *key) { return const_cast<char *>(SzVLIBSzHashGetValue(map, key)); };
    source.szName = const_cast<char *>(name.c_str());
    source.szComment = text("comment");
    source.szPath = text("path");
    source.szDenyList = text("invalid users");
    source.szRWList = text("write list");
    source.szROList = text("read list");
    source.fType = ShareFTypeGetFromConf(text("guest ok"), text("writeable"));
    const char *browseable = text("browseable");
    source.fBrowseable = !browseable || strcasecmp(browseable, "no") != 0;
    VEXASHARE *share = VEXAShareAlloc(&source);
    if (!share) return;
    int cbStored = 0;
    if (void *stored = VEXAShareDBPack(share, &cbStored)) {
        VEXASHARE *back = nullptr;
        int cbAlloc = 0;
        if (VEXAShareDBUnPack(stored, cbStored, &back, &cbAlloc) != 0 || !back) std::abort();
        if (std::strcmp(back->szName, share->szName) != 0 || std::strcmp(back->szPath, share->szPath) != 0)
            std::abort();
        std::free(back);
        std::free(stored);
    }
    std::free(share);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const int which = data[0] % 4;
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    std::string section;
    SzHash *map = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string line(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        switch (which) {
        case 0: UserLine(line); break;
        case 1: ShadowLine(line); break;
        case 2: GroupLine(line); break;
        default: {
            char name[64];
            if (!line.empty() && line[0] == '[' && VEXAShareParseSectionName(line.c_str(), name, sizeof name) >= 0) {
                ShareSection(section, map);
                VLIBSzHashFree(map);
                map = PslVLIBSzHashAlloc(1024);
                section = name;
                break;
            }
            const size_t equals = line.find('=');
            if (!map || equals == std::string::npos) break;
            const std::string key(Trim(std::string_view(line).substr(0, equals)));
            const std::string value(Trim(std::string_view(line).substr(equals + 1)));
            VLIBSzHashSetValue(&map, key.c_str(), value.c_str());
            break;
        }
        }
    }
    ShareSection(section, map);
    VLIBSzHashFree(map);
    return 0;
}
