// Interface requests for the network tests, as the appliance's programs
// make them: through an IPv4 datagram socket.
#ifndef SIM_TESTS_NET_SUPPORT_H
#define SIM_TESTS_NET_SUPPORT_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace simtest {

// Owns one IPv4 datagram socket used only as a handle for interface requests; copying is deleted
// so the descriptor is closed exactly once.
class Socket {
public:
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) { EXPECT_GE(fd_, 0) << std::strerror(errno); }
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // The request's result; errno as the request left it.
    int Request(unsigned long request, const std::string &name, struct ifreq &ifr) const {
        // The structure is zeroed and at most IFNAMSIZ - 1 bytes of the name are copied, so the
        // name stays NUL-terminated; a longer name is cut short.
        std::memset(&ifr, 0, sizeof ifr);
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        return ioctl(fd_, request, &ifr);
    }
    int Flags(const std::string &name) const {
        struct ifreq ifr;
        // The cast to unsigned short keeps flags with the top bit set positive, so they cannot be
        // mistaken for the -1 failure value.
        return Request(SIOCGIFFLAGS, name, ifr) == 0 ? static_cast<unsigned short>(ifr.ifr_flags) : -1;
    }
    int Mtu(const std::string &name) const {
        struct ifreq ifr;
        return Request(SIOCGIFMTU, name, ifr) == 0 ? ifr.ifr_mtu : -1;
    }
    int SetMtu(const std::string &name, int mtu) const {
        struct ifreq ifr;
        // Request is not used here because it zeroes ifr, which would wipe an MTU set before the
        // call.
        std::memset(&ifr, 0, sizeof ifr);
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        ifr.ifr_mtu = mtu;
        return ioctl(fd_, SIOCSIFMTU, &ifr);
    }
    // ETHTOOL_GSET: speed and duplex, or -1 with errno.
    int LinkSettings(const std::string &name, uint32_t *speed, int *duplex) const {
        // ethtool_cmd_speed joins the two speed fields of the old structure into one value.
        struct ethtool_cmd cmd {};
        cmd.cmd = ETHTOOL_GSET;
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        ifr.ifr_data = reinterpret_cast<char *>(&cmd);
        if (ioctl(fd_, SIOCETHTOOL, &ifr) != 0) return -1;
        *speed = ethtool_cmd_speed(&cmd);
        *duplex = cmd.duplex;
        return 0;
    }
    // ETHTOOL_GLINKSETTINGS with its size handshake, as ethtool(8) does it.
    int LinkSettingsNew(const std::string &name, uint32_t *speed, int *duplex, int *handshakeWords) const {
        // The settings and, behind them, three link mode masks of the
        // size the kernel asks for.
        alignas(struct ethtool_link_settings) unsigned char buf[sizeof(struct ethtool_link_settings) + 3 * 127 * 4] = {};
        // 127 is the largest count the int8_t word field can carry, so the buffer holds three
        // masks of any size the kernel can ask for.
        struct ethtool_link_settings settings {};
        settings.cmd = ETHTOOL_GLINKSETTINGS;
        // The first request goes out with a word count of 0; a kernel that takes part in the
        // handshake answers with the negative of the count it needs.
        std::memcpy(buf, &settings, sizeof settings);
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        ifr.ifr_data = reinterpret_cast<char *>(buf);
        if (ioctl(fd_, SIOCETHTOOL, &ifr) != 0) return -1;
        std::memcpy(&settings, buf, sizeof settings);
        *handshakeWords = settings.link_mode_masks_nwords;
        // A non-negative answer means no handshake took place, which this function treats as
        // failure.
        if (*handshakeWords >= 0) return -1;
        int words = -*handshakeWords;
        std::memset(buf, 0, sizeof buf);
        settings = {};
        settings.cmd = ETHTOOL_GLINKSETTINGS;
        // The second request sends the positive count, and the kernel then fills in the settings
        // and the masks.
        settings.link_mode_masks_nwords = static_cast<int8_t>(words);
        std::memcpy(buf, &settings, sizeof settings);
        if (ioctl(fd_, SIOCETHTOOL, &ifr) != 0) return -1;
        std::memcpy(&settings, buf, sizeof settings);
        // A count different from the one sent means the kernel did not accept that size.
        if (settings.link_mode_masks_nwords != words) return -1;
        *speed = settings.speed;
        *duplex = settings.duplex;
        return 0;
    }

private:
    int fd_;
};

// Interface names of /proc/net/dev, in file order.
inline std::vector<std::string> ProcNetDevNames() {
    std::ifstream in("/proc/net/dev");
    std::vector<std::string> names;
    std::string line;
    // The first two lines of /proc/net/dev are column headings.
    for (int skip = 0; skip < 2 && std::getline(in, line); ++skip) {
    }
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        size_t colon = line.find(':');
        // Names are padded with leading blanks, so each name runs from the first non-blank
        // character to the colon.
        if (start != std::string::npos && colon != std::string::npos) names.push_back(line.substr(start, colon - start));
    }
    return names;
}

// Standard output of a shell command line.
inline std::string CommandOutput(const std::string &command) {
    std::string out;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    // Reads until the end of the stream; the command's exit status is not part of the result.
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

} // namespace simtest

#endif
