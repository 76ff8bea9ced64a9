#include "disktune.h"

#include "vexasdk.h"

#include <cstring>

namespace disktune {

namespace {

// The list the array paths are gathered in starts at this size.
constexpr int kListSize = 512;
// The data partition of a model without RAID.
constexpr const char *kDataPartition = "/dev/hda3";
// The system arrays, never tuned here.
constexpr const char *kSystemArrays[] = {"/dev/md0", "/dev/md1"};

bool IsSystemArray(const char *path) {
    for (const char *system : kSystemArrays)
        if (std::strcmp(path, system) == 0) return true;
    return false;
}

// Tunes every array of the list but the system ones.
void TuneArrays(const SzList *psl, const Calls &calls, std::FILE *out) {
    for (int i = 0; i < psl->nItem; ++i) {
        const char *path = calls.listGet(psl, i);
        if (!path || IsSystemArray(path)) continue;
        if (calls.raidTune(path) < 0) std::fprintf(out, "Failed to tunning raid device: %s.\n", path);
    }
}

} // namespace

const Calls &SystemCalls() {
    static const Calls calls = {VEXASupportRAID,  PslVLIBSzListAlloc,         RAIDPathEnum,
                                SzVLIBSzListGet,  VEXARAIDMdTuningPerformance, VEXADiskTuningPerformance,
                                VLIBSzListFree,   VLIBErrGet,                 VEXAShowBanner};
    return calls;
}

int Run(int argc, char *argv[], const Calls &calls, std::FILE *out) {
    if (argc > 1) {
        calls.banner(argc, argv);
        return 1;
    }
    if (!calls.supportRaid()) {
        if (calls.diskTune(kDataPartition) < 0) std::fprintf(out, "Failed to tunning disk: %s\n", kDataPartition);
        return 0;
    }
    SzList *psl = calls.listAlloc(kListSize);
    if (!psl) {
        std::fprintf(out, "Failed to allocate list, errno=0x%X.\n", static_cast<unsigned>(calls.errGet()));
        return 1;
    }
    int status = 0;
    if (calls.raidPathEnum(&psl) < 0) {
        std::fprintf(out, "Failed to enum RAID on system.\n");
        status = 1;
    } else {
        TuneArrays(psl, calls, out);
    }
    if (psl) calls.listFree(psl);
    return status;
}

} // namespace disktune
