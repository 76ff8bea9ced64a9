// Lists the network interfaces that are up, leaving out the kinds the
// caller does not want, sorted by name.
#define VEXA_MODULE "net_get_interface_info"
#include "net_internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string_view>
#include <sys/ioctl.h>

namespace {

constexpr const char *kInterfaceTable = "/proc/net/dev";
// A table line is read with this buffer: up to 511 characters.
constexpr int kLineSize = 512;
// The table's first two lines are column headings.
constexpr int kHeadingLines = 2;
constexpr int kMaxNames = 8;

// Flags that leave an interface out of a listing of the given kind.
short ExcludedFlags(int kind) {
    short excluded = IFF_LOOPBACK | IFF_POINTOPOINT;
    if (kind == NETIF_KIND_NO_BOND_MASTER) excluded |= IFF_MASTER;
    if (kind == NETIF_KIND_NO_BOND_SLAVE) excluded |= IFF_SLAVE;
    return excluded;
}

struct Names {
    char text[kMaxNames][IFNAMSIZ];
    int count = 0;
};

// The interface name of one table line: the text before ":" without its
// leading blanks. False for a line without one.
bool NameOfLine(std::string_view line, std::string_view *name) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    line = line.substr(0, colon);
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    *name = line.substr(start);
    return true;
}

// Reads up to kMaxNames interface names from the kernel's table. On
// failure the error is recorded and false returned.
bool ReadNames(Names *names) {
    vexa::UniqueFile table(std::fopen(kInterfaceTable, "re"));
    if (!table) {
        VEXA_ERR(ERR_OPEN_FAILED);
        return false;
    }
    char buffer[kLineSize];
    int lineNumber = 0;
    bool continuation = false; // the buffer holds the rest of a long line
    while (names->count < kMaxNames && std::fgets(buffer, sizeof buffer, table.get())) {
        std::string_view line(buffer);
        const bool partOfLine = continuation;
        continuation = line.empty() || line.back() != '\n';
        if (partOfLine) continue;
        if (++lineNumber <= kHeadingLines) continue;
        std::string_view name;
        // An interface name always fits the record; a longer text is no
        // interface name.
        if (!NameOfLine(line, &name) || name.size() >= IFNAMSIZ) continue;
        char *slot = names->text[names->count++];
        std::memcpy(slot, name.data(), name.size());
        slot[name.size()] = '\0';
    }
    if (std::ferror(table.get())) {
        VEXA_ERR(ERR_READ_FAILED);
        return false;
    }
    return true;
}

void FillRecord(int sock, const char *name, short flags, VEXANETIF *record) {
    *record = VEXANETIF{};
    std::strncpy(record->szName, name, sizeof record->szName - 1);
    record->flags = static_cast<unsigned short>(flags);
    record->linkState = (flags & IFF_RUNNING) ? NETIF_LINK_RUNNING : 0;

    // The names read from the kernel's table always fit a request.
    struct ifreq request;
    if (vexa::InterfaceRequest(name, &request) && ::ioctl(sock, SIOCGIFHWADDR, &request) == 0)
        std::memcpy(record->rgbHwAddr, request.ifr_hwaddr.sa_data, sizeof record->rgbHwAddr);

    if (vexa::InterfaceRequest(name, &request) && ::ioctl(sock, SIOCGIFADDR, &request) == 0 &&
        request.ifr_addr.sa_family == AF_INET) {
        struct sockaddr_in address;
        std::memcpy(&address, &request.ifr_addr, sizeof address);
        if (!::inet_ntop(AF_INET, &address.sin_addr, record->szIPv4, sizeof record->szIPv4))
            record->szIPv4[0] = '\0';
    }
}

} // namespace

extern "C" int VEXANetGetInterfaceInfo(VEXANETIF *records, int max, int kind) {
    if (max < 0 || kind == 0 || kind == 4) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    Names names;
    if (!ReadNames(&names)) return -1;

    vexa::InterfaceSocket sock(VEXA_MODULE, __LINE__);
    if (!sock) return -1;

    const short excluded = ExcludedFlags(kind);
    int found = 0;
    for (int i = 0; i < names.count && found < max; ++i) {
        struct ifreq request;
        if (!vexa::InterfaceRequest(names.text[i], &request) ||
            ::ioctl(sock.get(), SIOCGIFFLAGS, &request) != 0)
            continue;
        const short flags = request.ifr_flags;
        if (!(flags & IFF_UP) || (flags & excluded)) continue;
        if (records) FillRecord(sock.get(), names.text[i], flags, &records[found]);
        ++found;
    }
    if (records) {
        std::sort(records, records + found, [](const VEXANETIF &a, const VEXANETIF &b) {
            return std::strcmp(a.szName, b.szName) < 0;
        });
    }
    return found;
}
