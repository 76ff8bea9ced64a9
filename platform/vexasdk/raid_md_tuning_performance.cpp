// Performance tuning of one md array and the disks under its members.
#define VEXASDK_MODULE "raid_md_tuning_performance"
#include "vexasdk_internal.h"

#include <dirent.h>
#include <memory>
#include <new>
#include <set>
#include <sys/stat.h>
#include <syslog.h>

namespace {

using namespace vexasdk;

// The disks under the members of the array whose md directory is MDDIR
// (its dev-* entries), or nullopt when the directory cannot be read.
std::optional<std::set<std::string>> MemberDisks(const std::string &mdDir) {
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(mdDir.c_str()), ::closedir);
    if (!dir) {
        VEXASDK_ERR(ERR_OPEN_FAILED);
        return std::nullopt;
    }
    std::set<std::string> disks;
    while (struct dirent *entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!name.starts_with("dev-")) continue;
        const std::string member(name.substr(4));
        // An array made of arrays: the inner ones are tuned on their own.
        if (!IsBlockName(member) || IsMdName(member)) continue;
        // A whole disk is a directory of /sys/block itself ("loop0",
        // "dm-1", "sdc"); a partition lies in its disk's directory.
        struct stat st;
        if (::stat((std::string(kSysBlock) + "/" + member).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            disks.insert(member);
            continue;
        }
        int number = 0;
        std::string disk = DiskOfPartition(member, &number);
        if (!disk.empty()) disks.insert(std::move(disk));
    }
    return disks;
}

int Tune(const char *function, const char *szPath) {
    auto md = MdNameOfPath(szPath);
    if (!md) {
        VEXASDK_ERR(ERR_BAD_PARAMETERS);
        VLIBSyslog(LOG_ERR, "%s(%d): not an md device path", function, __LINE__);
        return -1;
    }
    const std::string dir = std::string(kSysBlock) + "/" + *md;
    auto state = ReadAttr(dir + "/md/array_state");
    if (!state) {
        VLIBSyslog(LOG_ERR, "%s(%d): no array %s, errno=0x%04X", function, __LINE__, md->c_str(), VLIBErrGet());
        return -1;
    }
    if (!IsRunningState(*state)) {
        VEXASDK_ERR(ERR_FAILED);
        VLIBSyslog(LOG_ERR, "%s(%d): %s is not running (%s)", function, __LINE__, md->c_str(), state->c_str());
        return -1;
    }
    auto level = ReadAttr(dir + "/md/level");
    auto members = level ? ReadNumberAttr(dir + "/md/raid_disks") : std::nullopt;
    auto chunk = members ? ReadNumberAttr(dir + "/md/chunk_size") : std::nullopt;
    if (!chunk) {
        VLIBSyslog(LOG_ERR, "%s(%d): cannot read the layout of %s, errno=0x%04X", function, __LINE__, md->c_str(),
                   VLIBErrGet());
        return -1;
    }
    const ArrayTuning tuning =
        TuningForArray({*level, static_cast<unsigned>(std::min(*members, 1ul << 16)),
                        static_cast<unsigned>(std::min(*chunk / 1024, 1ul << 30))});

    // Every setting is tried, whatever failed before it.
    bool ok = true;
    if (tuning.stripeCacheSize) ok = RaiseAttr(function, dir + "/md/stripe_cache_size", *tuning.stripeCacheSize) && ok;
    ok = RaiseAttr(function, dir + "/queue/read_ahead_kb", tuning.readAheadKib) && ok;
    auto disks = MemberDisks(dir + "/md");
    if (!disks) {
        VLIBSyslog(LOG_ERR, "%s(%d): cannot list the members of %s", function, __LINE__, md->c_str());
        return -1;
    }
    for (auto &disk : *disks) ok = TuneDiskQueue(function, disk, tuning.memberDisk) && ok;
    return ok ? 0 : -1;
}

} // namespace

extern "C" int VEXARAIDMdTuningPerformance(const char *szPath) {
    try {
        return Tune(__func__, szPath);
    } catch (const std::bad_alloc &) {
        VEXASDK_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
