// Reading every set of a backup set file into records, in file order.
#define VEXA_MODULE "backup_conf_get_all"
#include "backup_internal.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

using namespace vexa::backup;

namespace {

using HashPtr = std::unique_ptr<SzHash, void (*)(SzHash *)>;
using ListPtr = std::unique_ptr<SzList, void (*)(SzList *)>;

// The records read so far; freed unless handed to the caller.
struct SetArray {
    void **sets = nullptr;
    int count = 0;
    ~SetArray() {
        for (int i = 0; i < count; ++i) std::free(sets[i]);
        std::free(sets);
    }
};

// The set being read: its name and its keys.
struct PendingSet {
    bool open = false;
    std::string name;
};

} // namespace

extern "C" int VEXABackupConfGetAll(void ***pprgSets, int type) try {
    if (!pprgSets) return BKP_FAIL(ERR_BAD_PARAMETERS);
    *pprgSets = nullptr;
    const bool net = type == BACKUP_TYPE_NETBKP;
    const char *path = net ? SZF_NETBKP_CONF : SZF_LOCALBKP_CONF;

    const int cBkpset = VEXABackupConfSectionCount(path);
    if (cBkpset < 0) {
        BKP_LOG("VEXABackupConfSectionCount() failed!! errno=[0x%04X]", VLIBErrGet());
        return -1;
    }
    if (cBkpset == 0) return 0;

    SetArray array;
    array.sets = static_cast<void **>(std::calloc(static_cast<size_t>(cBkpset), sizeof(void *)));
    ListPtr pair(PslVLIBSzListAlloc(kSetMapSize), VLIBSzListFree);
    HashPtr map(PslVLIBSzHashAlloc(kSetMapSize), VLIBSzHashFree);
    if (!array.sets || !pair || !map) return BKP_FAIL(ERR_OUT_OF_MEMORY);
    const vexa::UniqueFile file(std::fopen(path, "re"));
    if (!file) return BKP_FAIL(ERR_OPEN_FAILED);

    std::vector<std::string> names;
    PendingSet pending;
    // Builds the pending set's record and stores it.
    const auto close = [&]() -> bool {
        if (!pending.open) return true;
        pending.open = false;
        if (array.count >= cBkpset) {
            // The file grew since it was counted.
            VEXA_ERR(ERR_FAILED);
            BKP_LOG("iCount [%d] >= cBkpset [%d].", array.count, cBkpset);
            return false;
        }
        if (std::find(names.begin(), names.end(), pending.name) != names.end()) {
            // The writers could not tell the two apart.
            VEXA_ERR(ERR_BAD_FORMAT);
            BKP_LOG("Duplicated set name [%s], errno=[0x%04X]", pending.name.c_str(), VLIBErrGet());
            return false;
        }
        void *set = net ? static_cast<void *>(VEXANetBkpConfAlloc(pending.name.c_str(), map.get()))
                        : static_cast<void *>(VEXALocalBkpConfAlloc(pending.name.c_str(), map.get()));
        if (!set) {
            BKP_LOG("%s() failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]",
                    net ? "VEXANetBkpConfAlloc" : "VEXALocalBkpConfAlloc", pending.name.c_str(), array.count,
                    VLIBErrGet());
            return false;
        }
        array.sets[array.count++] = set;
        names.push_back(pending.name);
        return true;
    };

    vexa::backup::LineFile lines(file.get());
    std::string_view line;
    std::string text;
    while (lines.Next(&line)) {
        if (!line.empty() && line.front() == '[') {
            // Every line that begins with "[" ends the set before it.
            if (!close()) return -1;
            text.assign(line);
            if (const int code = ParseSetHeader(line, &pending.name)) {
                VEXA_ERR(code);
                // Only the bytes before a NUL byte can be shown.
                BKP_LOG("Failed to parse section name[%s], errno=[0x%04X]", text.c_str(), VLIBErrGet());
                continue;
            }
            pending.open = true;
            VLIBSzHashReset(map.get());
            continue;
        }
        if (!pending.open || vexa::backup::IsCommentLine(line) || TrimSpace(line).empty()) continue;
        text.assign(line);
        VLIBSzListReset(pair.get());
        SzList *list = pair.release();
        const int split = text.find('\0') != std::string::npos ? (VEXA_ERR(ERR_BAD_FORMAT), -1)
                                                                : VLIBStrSepPair(text.c_str(), &list);
        pair.reset(list);
        if (split < 0) {
            // A line of the network sets that is no key line may be a piece
            // of a server password: only its length is shown.
            const std::string shown = net ? "(" + std::to_string(text.size()) + " bytes)" : text.c_str();
            BKP_LOG("VLIBStrSepPair [%s] failed!! errno=[0x%04X]", shown.c_str(), VLIBErrGet());
            continue;
        }
        SzHash *p = map.release();
        const int stored = VLIBSzHashSetValue(&p, SzVLIBSzListGet(pair.get(), 0), SzVLIBSzListGet(pair.get(), 1));
        map.reset(p);
        if (stored < 0) {
            BKP_LOG("VLIBSzHashSetValue() failed. errno=[0x%04X]", VLIBErrGet());
            return -1;
        }
    }
    if (lines.Failed()) return BKP_FAIL(ERR_READ_FAILED);
    if (!close()) return -1;

    const int count = array.count;
    if (count > 0) {
        *pprgSets = array.sets;
        array.sets = nullptr;
        array.count = 0;
    }
    return count;
} catch (const std::bad_alloc &) {
    return BKP_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return BKP_FAIL(ERR_FAILED);
}
