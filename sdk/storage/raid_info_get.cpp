// The information record of an md RAID device: size, level, rebuild state,
// member disks with their states, and whether the array is healthy.
#define VEXA_MODULE "raid_info_get"
#include "vexa_internal.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The appliance kernel's sync status request (md ioctl 0x60): three u32
// values, whether a resync is due, blocks done and blocks in all.
constexpr unsigned long kMdSyncStatus = 0x400C0960;

struct InfoDeleter {
    void operator()(RaidInfo *info) const { VEXARaidInfoFree(info); }
};
using UniqueInfo = std::unique_ptr<RaidInfo, InfoDeleter>;

struct GlobDeleter {
    void operator()(glob_t *g) const { globfree(g); }
};

// "/dev/md" followed by a decimal number and nothing else.
bool ParseMdPath(std::string_view path, int *number) {
    constexpr std::string_view prefix = "/dev/md";
    if (!path.starts_with(prefix)) return false;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *number);
    return ec == std::errc() && end == digits.data() + digits.size();
}

uint32_t LevelCode(int level) {
    switch (level) {
    case 0: return RAID_LEVEL_0;
    case 1: return RAID_LEVEL_1;
    case 5: return RAID_LEVEL_5;
    case 6: return RAID_LEVEL_6;
    case -1: return RAID_LEVEL_LINEAR;
    default:
        VLIBSyslog(LOG_DEBUG, "%s:%d Not supported RAID level: %d", VEXA_MODULE, __LINE__, level);
        return 0;
    }
}

// The first line of a small sysfs file (at most 31 characters; empty for an
// empty file). Returns 0 or the error code.
int ReadSysfsLine(const std::string &path, char (&line)[32]) {
    vexa::UniqueFile file(std::fopen(path.c_str(), "re"));
    if (!file) return ERR_OPEN_FAILED;
    if (!std::fgets(line, sizeof line, file.get())) {
        if (std::ferror(file.get())) return ERR_READ_FAILED;
        line[0] = '\0';
    }
    return 0;
}

// State of one member from the files of its directory; 0 or the error code.
int MemberState(const std::string &dir, uint32_t *state) {
    char line[32];
    if (int error = ReadSysfsLine(dir + "/state", line)) return error;
    if (std::strstr(line, "faulty")) {
        *state = RAID_DISK_FAULTY;
    } else if (std::strstr(line, "error")) {
        *state = RAID_DISK_ERROR;
    } else if (std::strstr(line, "in_sync")) {
        *state = RAID_DISK_IN_SYNC;
    } else if (std::strstr(line, "spare")) {
        char slot[32];
        if (int error = ReadSysfsLine(dir + "/slot", slot)) return error;
        *state = std::strstr(slot, "none") ? RAID_DISK_SPARE_NONE : RAID_DISK_SPARE_SLOT;
    } else {
        *state = RAID_DISK_IN_SYNC;
    }
    return 0;
}

// One member from its sysfs directory ".../dev-<name>"; null with the error
// code set on failure.
RaidDisk *CreateDisk(const std::string &dir, std::string_view name) {
    uint32_t state = 0;
    if (int error = MemberState(dir, &state)) {
        VEXA_ERR(error);
        VLIBSyslog(LOG_DEBUG, "%s:%d Failed to get status from %s, errno=0X%X", VEXA_MODULE, __LINE__,
                   dir.c_str(), error);
        return nullptr;
    }
    auto *disk = static_cast<RaidDisk *>(std::calloc(1, sizeof(RaidDisk)));
    if (!disk) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const int len = std::snprintf(disk->szPath, sizeof disk->szPath, "/dev/%.*s", static_cast<int>(name.size()),
                                  name.data());
    if (len < 0 || static_cast<size_t>(len) >= sizeof disk->szPath) {
        std::free(disk);
        VEXA_ERR(ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    disk->state = state;
    return disk;
}

// The member list of /dev/md<number>: each member goes to the front, so the
// list runs opposite to the directory order. Returns false with the error
// code set; what was built stays in info and is freed with it.
bool BuildDiskList(RaidInfo *info) {
    const std::string prefix = "/sys/block/md" + std::to_string(info->mdNumber) + "/md/dev-";
    const std::string pattern = prefix + "*";
    glob_t matches{};
    const int rc = glob(pattern.c_str(), 0, nullptr, &matches);
    std::unique_ptr<glob_t, GlobDeleter> owner(&matches);
    if (rc == GLOB_NOMATCH) return true;
    if (rc != 0) {
        VEXA_ERR(rc == GLOB_NOSPACE ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        VLIBSyslog(LOG_DEBUG, "%s:%d failed to glob '%s', errno=%m", VEXA_MODULE, __LINE__, pattern.c_str());
        return false;
    }
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
        const std::string dir = matches.gl_pathv[i];
        RaidDisk *disk = CreateDisk(dir, std::string_view(dir).substr(prefix.size()));
        if (!disk) {
            VLIBSyslog(LOG_DEBUG, "%s:%d Failed to create disk info from %s ,errno=0X%X", VEXA_MODULE, __LINE__,
                       dir.c_str(), VLIBErrGet());
            return false;
        }
        disk->pNext = info->pDiskList;
        info->pDiskList = disk;
    }
    return true;
}

// "/dev/sd" and exactly two letters: the first letter numbers the disk.
int DiskIndex(const RaidDisk *first) {
    if (!first) return -1;
    std::string_view path = first->szPath;
    auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    if (path.size() == 9 && path.starts_with("/dev/sd") && isLetter(path[7]) && isLetter(path[8]))
        return path[7] - 'a';
    return -1;
}

bool ReadSyncStatus(int fd, RaidInfo *info) {
    uint32_t status[3] = {0, 0, 0};
    if (ioctl(fd, kMdSyncStatus, status) != 0) {
        if (errno == ENODEV) {
            VEXA_ERR(ERR_NO_SUCH_FILE);
        } else {
            VLIBSyslog(LOG_DEBUG, "%s:%d Failed to ioctl for sync status, errno=%m", VEXA_MODULE, __LINE__);
            VEXA_ERR(ERR_FAILED);
        }
        return false;
    }
    if (status[0] == 0) {
        info->rebuildState = RAID_REBUILD_NONE;
    } else if (status[1] != 0) {
        info->rebuildState = RAID_REBUILD_RUNNING;
        info->rebuildDone = status[1];
        info->rebuildTotal = status[2];
    } else {
        info->rebuildState = RAID_REBUILD_PENDING;
    }
    return true;
}

// Normal, degraded or crashed, from the members in sync against the member
// slots and the number of missing members the level tolerates.
uint32_t DecideStatus(const RaidInfo *info) {
    int64_t working = 0;
    bool anyError = false;
    bool anyMember = false;
    for (const RaidDisk *disk = info->pDiskList; disk; disk = disk->pNext) {
        anyMember = true;
        if (disk->state == RAID_DISK_IN_SYNC) ++working;
        if (disk->state == RAID_DISK_ERROR) anyError = true;
    }
    if (!anyMember || anyError) return RAID_STATUS_CRASHED;
    const int64_t slots = info->raidDisks;
    const int64_t missing = slots - working;
    if (missing <= 0) return RAID_STATUS_NORMAL;
    int64_t tolerance = 0;
    switch (info->level) {
    case RAID_LEVEL_1: tolerance = slots - 1; break;
    case RAID_LEVEL_5: tolerance = 1; break;
    case RAID_LEVEL_6: tolerance = 2; break;
    default: tolerance = 0; break;
    }
    return missing > tolerance ? RAID_STATUS_CRASHED : RAID_STATUS_DEGRADED;
}

int RaidInfoGet(const char *path, RaidInfo **ppInfo) {
    int number = 0;
    if (!ParseMdPath(path, &number)) {
        VLIBSyslog(LOG_DEBUG, "%s:%d invalide path %s, errno=%m", VEXA_MODULE, __LINE__, path);
        VEXA_ERR(ERR_INVALID_PATH);
        return -1;
    }

    UniqueInfo info(static_cast<RaidInfo *>(std::calloc(1, sizeof(RaidInfo))));
    if (!info) {
        VLIBSyslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", VEXA_MODULE, __LINE__);
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    info->mdNumber = number;
    info->diskIndex = -1;
    // The path as far as the record holds it (calloc'ed: the terminator
    // is there).
    std::memcpy(info->szPath, path, strnlen(path, sizeof info->szPath - 1));

    vexa::UniqueFd device(open(path, O_RDONLY | O_CLOEXEC));
    if (!device) {
        VLIBSyslog(LOG_DEBUG, "%s:%d Failed to open %s, errno=%m", VEXA_MODULE, __LINE__, path);
        VEXA_ERR(ERR_OPEN_FAILED);
        return -1;
    }

    mdu_array_info_t array{};
    if (ioctl(device.get(), GET_ARRAY_INFO, &array) != 0) {
        if (errno == ENODEV) {
            // The device exists but no array is running on it.
            VEXA_ERR(ERR_NO_SUCH_FILE);
            return 0;
        }
        VLIBSyslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid status, errno=%m", VEXA_MODULE, __LINE__);
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    info->level = LevelCode(array.level);
    info->arraySize = static_cast<uint64_t>(static_cast<unsigned int>(array.size)) * 1024;
    info->raidDisks = static_cast<uint32_t>(array.raid_disks);

    uint64_t size = 0;
    if (ioctl(device.get(), BLKGETSIZE64, &size) != 0) {
        VLIBSyslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid size, errno=0X%X", VEXA_MODULE, __LINE__, errno);
        VEXA_ERR(ERR_FAILED);
        return -1;
    }
    info->size = size;

    if (!BuildDiskList(info.get())) {
        VLIBSyslog(LOG_DEBUG, "%s:%d Failed to get disk list for /dev/md%d, errno=0X%X", VEXA_MODULE, __LINE__,
                   number, VLIBErrGet());
        return -1;
    }
    info->diskIndex = DiskIndex(info->pDiskList);

    if (!ReadSyncStatus(device.get(), info.get())) {
        VLIBSyslog(LOG_DEBUG, "%s:%d Failed to get disk list for /dev/md%d, errno=0X%X", VEXA_MODULE, __LINE__,
                   number, VLIBErrGet());
        return -1;
    }
    info->status = DecideStatus(info.get());

    *ppInfo = info.release();
    return 1;
}

} // namespace

extern "C" {

int VEXARaidInfoGet(const char *path, RaidInfo **ppInfo) {
    if (!path || !ppInfo) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *ppInfo = nullptr;
    try {
        return RaidInfoGet(path, ppInfo);
    } catch (const std::bad_alloc &) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

void VEXARaidInfoFree(RaidInfo *pInfo) {
    if (!pInfo) return;
    RaidDisk *disk = pInfo->pDiskList;
    while (disk) {
        RaidDisk *next = disk->pNext;
        std::free(disk);
        disk = next;
    }
    std::free(pInfo);
}

} // extern "C"
