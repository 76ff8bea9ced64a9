// ioctl(2): the requests the board's devices and interfaces answer the way
// the appliance's kernel does. Every other request passes through.
//
// Interfaces (any socket):
//   SIOCGIFFLAGS  the real flags, plus IFF_MASTER or IFF_SLAVE for an
//                 interface with "ifflags.NAME" = master | slave
//   SIOCETHTOOL   ETHTOOL_GSET and ETHTOOL_GLINKSETTINGS for every existing
//                 interface but lo: speed "link.speed" (Mbit/s; the value
//                 "unsupported" fails with EOPNOTSUPP), duplex "link.duplex"
// The md device (the regular file that is the board's /dev/md0, recognised
// by its device and inode):
//   GET_ARRAY_INFO  level, size in KiB and member slots from "md0.level",
//                   "md0.array_kib", "md0.raid_disks"
//   BLKGETSIZE64    "md0.size" bytes
//   0x400C0960      the sync status, three u32 words from "md0.sync"
//                   ("none": ENOTTY, a kernel without the request)
// With "md0.active" = no the array requests fail with ENODEV.
// The flash devices (the regular files that are the board's /dev/mtdN):
//   MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK, the partition resize and the
//   FIS entry request, with the board's request numbers (flash.cpp); on a
//   board with the alternate flash its format, partition and table requests
//   and MEMGETINFO (alternate_flash.cpp)
#include "fakekernel.h"
#include "flash.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

using namespace fakekernel;

void *gRealIoctl;

using IoctlFn = int (*)(int, unsigned long, ...);

constexpr unsigned long kMdSyncStatus = 0x400C0960UL;
// Link mode mask size (in u32 words) of this kernel's link settings.
constexpr int kLinkModeWords = 3;

int RealIoctl(int fd, unsigned long request, void *arg) {
    auto real = Next<IoctlFn>(&gRealIoctl, "ioctl");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}

int Fail(int error) {
    errno = error;
    return -1;
}

bool IsMdRequest(unsigned long request) {
    return request == GET_ARRAY_INFO || request == BLKGETSIZE64 || request == kMdSyncStatus;
}

// True when FD is the board's /dev/md0.
bool IsBoardMd0(int fd) {
    SavedErrno keep;
    struct stat opened, device;
    return ::fstat(fd, &opened) == 0 && ::stat("/dev/md0", &device) == 0 && S_ISREG(opened.st_mode) &&
           opened.st_dev == device.st_dev && opened.st_ino == device.st_ino;
}

long long StateNumber(const char *key, long long fallback) {
    long long value = 0;
    return StateGetNumber(key, &value) ? value : fallback;
}

// "A,B,C" into three words.
bool ParseSync(char *text, uint32_t words[3]) {
    for (int i = 0; i < 3; ++i) {
        char *end = std::strchr(text, ',');
        if ((i < 2) != (end != nullptr)) return false;
        if (end) *end = '\0';
        long long value = 0;
        if (!ParseNumber(text, &value) || value < 0 || value > 0xFFFFFFFFLL) return false;
        words[i] = static_cast<uint32_t>(value);
        if (end) text = end + 1;
    }
    return true;
}

int MdRequest(unsigned long request, void *arg) {
    int saved = errno;
    char active[8];
    if (!StateGet("md0.active", active, sizeof active)) return -2; // no md device on this board
    if (!arg) return Fail(EFAULT);
    if (std::strcmp(active, "yes") != 0) return Fail(ENODEV);
    if (request == GET_ARRAY_INFO) {
        mdu_array_info_t info;
        std::memset(&info, 0, sizeof info);
        int disks = static_cast<int>(StateNumber("md0.raid_disks", 0));
        info.major_version = 0;
        info.minor_version = 90;
        info.level = static_cast<int>(StateNumber("md0.level", 0));
        info.size = static_cast<int>(StateNumber("md0.array_kib", 0));
        info.nr_disks = disks;
        info.raid_disks = disks;
        info.state = 1; // clean
        info.active_disks = disks;
        info.working_disks = disks;
        info.chunk_size = 64 * 1024;
        std::memcpy(arg, &info, sizeof info);
    } else if (request == BLKGETSIZE64) {
        uint64_t size = static_cast<uint64_t>(StateNumber("md0.size", 0));
        std::memcpy(arg, &size, sizeof size);
    } else {
        char sync[64];
        uint32_t words[3];
        if (!StateGet("md0.sync", sync, sizeof sync) || std::strcmp(sync, "none") == 0 || !ParseSync(sync, words))
            return Fail(ENOTTY);
        std::memcpy(arg, words, sizeof words);
    }
    errno = saved;
    return 0;
}

// The interface name of an ifreq, terminated.
void InterfaceName(const struct ifreq *ifr, char name[IFNAMSIZ + 1]) {
    std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
    name[IFNAMSIZ] = '\0';
}

void AddBondFlags(struct ifreq *ifr) {
    SavedErrno keep;
    char name[IFNAMSIZ + 1], key[IFNAMSIZ + 16], value[16];
    InterfaceName(ifr, name);
    std::snprintf(key, sizeof key, "ifflags.%s", name);
    if (!StateGet(key, value, sizeof value)) return;
    if (std::strcmp(value, "master") == 0) ifr->ifr_flags = static_cast<short>(ifr->ifr_flags | IFF_MASTER);
    else if (std::strcmp(value, "slave") == 0) ifr->ifr_flags = static_cast<short>(ifr->ifr_flags | IFF_SLAVE);
}

uint32_t SupportedModes(long long speed) {
    uint32_t modes = SUPPORTED_TP | SUPPORTED_Autoneg;
    if (speed == 10) modes |= SUPPORTED_10baseT_Full;
    if (speed == 100) modes |= SUPPORTED_100baseT_Full;
    if (speed == 1000) modes |= SUPPORTED_1000baseT_Full;
    return modes;
}

// The link settings requests; -2 when the request is not the board's to
// answer (it passes through then).
int EthtoolRequest(int fd, struct ifreq *ifr) {
    int saved = errno;
    if (!ifr || !ifr->ifr_data) return -2;
    uint32_t cmd = 0;
    std::memcpy(&cmd, ifr->ifr_data, sizeof cmd);
    if (cmd != ETHTOOL_GSET && cmd != ETHTOOL_GLINKSETTINGS) return -2;
    char name[IFNAMSIZ + 1];
    InterfaceName(ifr, name);
    if (std::strcmp(name, "lo") == 0) return -2;
    char speedText[32], duplexText[16];
    if (!StateGet("link.speed", speedText, sizeof speedText)) return -2;
    // Only interfaces that exist; the kernel's ENODEV comes through otherwise.
    struct ifreq probe;
    std::memcpy(&probe, ifr, sizeof probe);
    if (RealIoctl(fd, SIOCGIFINDEX, &probe) != 0) return -2;
    if (std::strcmp(speedText, "unsupported") == 0) return Fail(EOPNOTSUPP);
    long long speed = 0;
    if (!ParseNumber(speedText, &speed) || speed <= 0 || speed > 0xFFFFFFFFLL) return Fail(EOPNOTSUPP);
    uint8_t duplex = DUPLEX_FULL;
    if (StateGet("link.duplex", duplexText, sizeof duplexText) && std::strcmp(duplexText, "half") == 0)
        duplex = DUPLEX_HALF;

    if (cmd == ETHTOOL_GSET) {
        struct ethtool_cmd settings;
        std::memset(&settings, 0, sizeof settings);
        settings.cmd = ETHTOOL_GSET;
        settings.supported = settings.advertising = SupportedModes(speed);
        ethtool_cmd_speed_set(&settings, static_cast<uint32_t>(speed));
        settings.duplex = duplex;
        settings.port = PORT_TP;
        settings.autoneg = AUTONEG_ENABLE;
        std::memcpy(ifr->ifr_data, &settings, sizeof settings);
    } else {
        struct ethtool_link_settings settings;
        std::memcpy(&settings, ifr->ifr_data, sizeof settings);
        if (settings.link_mode_masks_nwords != kLinkModeWords) {
            // The handshake: tell the caller the size of the masks.
            std::memset(&settings, 0, sizeof settings);
            settings.cmd = ETHTOOL_GLINKSETTINGS;
            settings.link_mode_masks_nwords = -kLinkModeWords;
            std::memcpy(ifr->ifr_data, &settings, sizeof settings);
        } else {
            std::memset(&settings, 0, sizeof settings);
            settings.cmd = ETHTOOL_GLINKSETTINGS;
            settings.speed = static_cast<uint32_t>(speed);
            settings.duplex = duplex;
            settings.port = PORT_TP;
            settings.autoneg = AUTONEG_ENABLE;
            settings.link_mode_masks_nwords = kLinkModeWords;
            uint32_t masks[3 * kLinkModeWords] = {};
            masks[0] = masks[kLinkModeWords] = SupportedModes(speed); // supported, advertising
            char *out = static_cast<char *>(ifr->ifr_data);
            std::memcpy(out, &settings, sizeof settings);
            std::memcpy(out + sizeof settings, masks, sizeof masks);
        }
    }
    errno = saved;
    return 0;
}

} // namespace

FAKEKERNEL_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    if (IsMtdRequest(request)) {
        int index = MtdIndexOfFd(fd);
        if (index >= 0) {
            int rc = MtdRequest(index, request, arg);
            if (rc != -2) return rc;
        }
    } else if (IsMdRequest(request) && IsBoardMd0(fd)) {
        int rc = MdRequest(request, arg);
        if (rc != -2) return rc;
    } else if (request == SIOCETHTOOL) {
        int rc = EthtoolRequest(fd, static_cast<struct ifreq *>(arg));
        if (rc != -2) return rc;
    } else if (request == SIOCGIFFLAGS) {
        int rc = RealIoctl(fd, request, arg);
        if (rc == 0 && arg) AddBondFlags(static_cast<struct ifreq *>(arg));
        return rc;
    }
    return RealIoctl(fd, request, arg);
}
