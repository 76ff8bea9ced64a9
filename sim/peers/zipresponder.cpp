// zipresponder: a ZIP responder for the simulated AppleTalk network. It
// answers ATP requests of the Zone Information Protocol (GetZoneList,
// GetLocalZones, GetMyZone) on a DDP socket, from zone names given on its
// command line or in a file (bytes as they are, in any Mac character set),
// and can be told to misbehave the ways real networks do.
//
// It uses the AppleTalk socket interface like any program of the board
// (in a board, the fake kernel carries it over loopback).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netatalk/at.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zipresponder [options] [ZONE...]\n"
    "  --help, --version   this help; the version\n"
    "  --node NET.NODE     the node it answers as (default: this node)\n"
    "  --socket N          its DDP socket (default: service \"zip\"/\"ddp\", else 6)\n"
    "  --zones-file FILE   more zone names, one per line (bytes as they are)\n"
    "  --local ZONE        a zone of the local network (repeatable; default: every zone)\n"
    "  --my-zone ZONE      the zone GetMyZone answers (default: the first zone)\n"
    "  --per-reply N       at most N names per reply (default: as many as fit)\n"
    "  --log FILE          append \"FUNCTION INDEX\" for every request received\n"
    "  --ready FILE        create FILE once the socket is bound\n"
    "  --requests N        exit after N requests\n"
    "misbehaviour:\n"
    "  --silent            never answer\n"
    "  --delay-ms N        answer each request N milliseconds late\n"
    "  --wrong-tid         send each reply first with another TID, then as it should be\n"
    "  --duplicate         send each reply twice\n"
    "  --oversized         pad each reply to 700 bytes (beyond the DDP limit, as a broken\n"
    "                      node on the wire would; the receiver gets the first 587)\n"
    "  --extra-count N     claim N more names than a reply carries\n"
    "  --never-last        list the zones round and round, never setting the last flag\n";

// The byte a datagram on this socket starts with: requests must carry it, and each reply starts
// with it.
constexpr uint8_t kDdpTypeAtp = 3;
// Control bits of the ATP header: a request is recognised when its top two bits equal kTReq, and
// each reply is a single final response, kTResp with kEom set.
constexpr uint8_t kTReq = 0x40, kTResp = 0x80, kEom = 0x10;
// Upper bound on the zone-name bytes ListReply puts into one reply, counting a length byte plus
// the name for each zone.
constexpr size_t kMaxData = 578;
constexpr int kPortBase = 20000; // the fake kernel's loopback mapping

// Settings from the command line, read-only once ParseArguments returns; socket -1 and requests -1
// mean not given, and perReply 0 means no limit.
struct Config {
    unsigned net = 0, node = 0;
    int socket = -1;
    std::vector<std::string> zones, local;
    std::string myZone;
    bool haveMyZone = false;
    size_t perReply = 0;
    std::string logPath, readyPath;
    long requests = -1;
    bool silent = false, wrongTid = false, duplicate = false, oversized = false, neverLast = false;
    long delayMs = 0;
    unsigned extraCount = 0;
};

// --help: the usage on standard output, status 0; a wrong command line:
// one line saying what, and where the help is, status 2.
[[noreturn]] void Usage(const char *message) {
    if (!message) {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    std::fprintf(stderr, "zipresponder: %s\nTry 'zipresponder --help' for more information.\n", message);
    std::exit(2);
}

// Accepts only a whole decimal number from 0 to max; empty text, trailing characters, a negative
// value or overflow ends the program through Usage with status 2.
long Number(const char *text, long max) {
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno || !*text || *end || value < 0 || value > max) Usage("bad number");
    return value;
}

Config ParseArguments(int argc, char **argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and advances i past it, so the loop does not read
        // that value again as a zone name.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) Usage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--node") {
            unsigned net = 0, node = 0;
            char extra;
            // The trailing %c makes input such as 1.2x match three fields, so only an exact
            // NET.NODE such as 65280.10 is accepted.
            if (std::sscanf(value(), "%u.%u%c", &net, &node, &extra) != 2 || net > 65535 || node > 255)
                Usage("bad node");
            c.net = net;
            c.node = node;
        } else if (a == "--socket") {
            c.socket = static_cast<int>(Number(value(), 254));
        } else if (a == "--zones-file") {
            std::ifstream in(value(), std::ios::binary);
            if (!in) Usage("cannot read the zones file");
            for (std::string line; std::getline(in, line);) c.zones.push_back(line);
        } else if (a == "--local") {
            c.local.push_back(value());
        } else if (a == "--my-zone") {
            c.myZone = value();
            c.haveMyZone = true;
        } else if (a == "--per-reply") {
            c.perReply = static_cast<size_t>(Number(value(), 65535));
        } else if (a == "--log") {
            c.logPath = value();
        } else if (a == "--ready") {
            c.readyPath = value();
        } else if (a == "--requests") {
            c.requests = Number(value(), 1L << 30);
        } else if (a == "--silent") {
            c.silent = true;
        } else if (a == "--delay-ms") {
            c.delayMs = Number(value(), 600000);
        } else if (a == "--wrong-tid") {
            c.wrongTid = true;
        } else if (a == "--duplicate") {
            c.duplicate = true;
        } else if (a == "--never-last") {
            c.neverLast = true;
        } else if (a == "--oversized") {
            c.oversized = true;
        } else if (a == "--extra-count") {
            c.extraCount = static_cast<unsigned>(Number(value(), 65535));
        } else if (a == "--help") {
            Usage(nullptr);
        } else if (a == "--version") {
            std::printf("zipresponder (vexa) %s\n", VEXA_VERSION);
            std::exit(0);
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            Usage(("unknown option " + a).c_str());
        } else {
            c.zones.push_back(a);
        }
    }
    // Names go into replies behind a one-byte length, so 255 bytes is the most a name can have.
    for (auto &zone : c.zones)
        if (zone.size() > 255) Usage("a zone name is longer than 255 bytes");
    if (c.socket < 0) {
        const servent *service = getservbyname("zip", "ddp");
        // The service port is converted from network order and only its low byte is kept, since a
        // DDP socket number is one byte; with no service entry, socket 6 is used.
        c.socket = service ? ntohs(static_cast<uint16_t>(service->s_port)) & 0xFF : 6;
    }
    // Defaults are filled in after all options are read, so option order does not matter:
    // GetMyZone answers the first zone, and the local list copies the whole list unless --local
    // was given.
    if (!c.haveMyZone && !c.zones.empty()) c.myZone = c.zones.front();
    if (c.local.empty()) c.local = c.zones;
    return c;
}

// The reply data for a list request: names from START (1-based) on, as
// many as fit; sets COUNT and LAST.
std::string ListReply(const Config &c, const std::vector<std::string> &names, unsigned start, unsigned *count,
                      bool *last) {
    std::string data;
    *count = 0;
    // The index is 1-based and 0 is treated as 1; a start beyond the list gives an empty reply
    // with last set.
    size_t i = start == 0 ? 0 : start - 1;
    for (; i < names.size(); ++i) {
        if (c.perReply && *count >= c.perReply) break;
        // Stops before a name whose length byte and bytes would take the data past kMaxData; for
        // example, with 570 bytes already used, a 10-byte name needing 11 is left for the next
        // request.
        if (data.size() + 1 + names[i].size() > kMaxData) break;
        data += static_cast<char>(names[i].size());
        data += names[i];
        ++*count;
    }
    *last = i >= names.size();
    if (c.neverLast && !names.empty()) {
        // Round and round from the start index, as many as fit.
        data.clear();
        *count = 0;
        // The starting index wraps modulo the list size, so any start is valid; the loop ends only
        // at the per-reply or size limit, repeating names when the list is shorter than a reply.
        for (size_t at = (start == 0 ? 0 : start - 1) % names.size();; at = (at + 1) % names.size()) {
            if (c.perReply && *count >= c.perReply) break;
            if (data.size() + 1 + names[at].size() > kMaxData) break;
            data += static_cast<char>(names[at].size());
            data += names[at];
            ++*count;
        }
        *last = false;
    }
    return data;
}

// Opens and closes the log for each request, so lines appear in the file while the responder runs;
// a log that cannot be opened is skipped.
void AppendLog(const Config &c, unsigned function, unsigned index) {
    if (c.logPath.empty()) return;
    if (FILE *f = std::fopen(c.logPath.c_str(), "a")) {
        std::fprintf(f, "%u %u\n", function, index);
        std::fclose(f);
    }
}

// An oversized datagram goes past the DDP layer, straight to the UDP
// address the fake kernel maps the peer to.
void SendRaw(int fd, const std::string &packet, const sockaddr_at &to) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(kPortBase + to.sat_port));
    in.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(ntohs(to.sat_addr.s_net)) << 8) |
                               to.sat_addr.s_node);
    ::syscall(SYS_sendto, fd, packet.data(), packet.size(), 0, &in, sizeof in);
}

void Send(const Config &c, int fd, const std::string &packet, const sockaddr_at &to) {
    if (c.oversized) {
        std::string padded = packet;
        // Zero bytes go after the real reply, so its header and names stay unchanged at the front.
        padded.resize(700, '\0');
        SendRaw(fd, padded, to);
        return;
    }
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        std::perror("zipresponder: sendto");
}

void Answer(const Config &c, int fd, const unsigned char *request, const sockaddr_at &from) {
    // The function is the first ZIP byte after the ATP header and TID, and the index is the
    // big-endian 16-bit value in the third and fourth; the request is logged even when silent.
    const unsigned function = request[5];
    const unsigned index = (static_cast<unsigned>(request[7]) << 8) | request[8];
    AppendLog(c, function, index);
    if (c.silent) return;

    std::string data;
    unsigned count = 0;
    bool last = true;
    switch (function) {
    case 7: // one name; its last flag is not set, as ZIP nodes answer it
        last = false;
        // An explicitly given empty zone still yields a one-name reply of length 0; with no zones
        // and no --my-zone, the reply has count 0 and no data.
        if (!c.myZone.empty() || c.haveMyZone) {
            data = std::string(1, static_cast<char>(c.myZone.size())) + c.myZone;
            count = 1;
        }
        break;
    case 8: data = ListReply(c, c.zones, index, &count, &last); break;
    case 9: data = ListReply(c, c.local, index, &count, &last); break;
    default: return; // not a ZIP request it knows
    }
    // The claimed count is raised after the data is built, so the names sent stay the same.
    count += c.extraCount;
    if (c.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));

    // Reply layout: DDP type, control, sequence, the request's two TID bytes copied back, then
    // four ZIP bytes (last flag, zero, big-endian count), followed by the names.
    std::string packet;
    packet += static_cast<char>(kDdpTypeAtp);
    packet += static_cast<char>(kTResp | kEom);
    packet += '\0'; // sequence 0
    packet += static_cast<char>(request[3]);
    packet += static_cast<char>(request[4]);
    packet += static_cast<char>(last ? 1 : 0);
    packet += '\0';
    packet += static_cast<char>((count >> 8) & 0xFF);
    packet += static_cast<char>(count & 0xFF);
    packet += data;
    if (c.wrongTid) {
        std::string wrong = packet;
        // Only the low TID byte changes, wrapping at 255, so the copy differs from the real TID;
        // it is sent before the correct reply.
        wrong[4] = static_cast<char>(wrong[4] + 1);
        Send(c, fd, wrong, from);
    }
    Send(c, fd, packet, from);
    if (c.duplicate) Send(c, fd, packet, from);
}

} // namespace

int main(int argc, char **argv) {
    const Config c = ParseArguments(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("zipresponder: socket");
        return 1;
    }
    sockaddr_at local{};
    local.sat_family = AF_APPLETALK;
    local.sat_port = static_cast<uint8_t>(c.socket);
    local.sat_addr.s_net = htons(static_cast<uint16_t>(c.net));
    local.sat_addr.s_node = static_cast<uint8_t>(c.node);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) < 0) {
        std::perror("zipresponder: bind");
        return 1;
    }
    // The ready file is created only after bind succeeds, so a waiting test can start sending as
    // soon as it appears.
    if (!c.readyPath.empty()) {
        FILE *f = std::fopen(c.readyPath.c_str(), "w");
        if (f) std::fclose(f);
    }
    // A negative limit means run forever; only requests that pass the check below count toward
    // --requests, and EINTR retries without counting.
    for (long handled = 0; c.requests < 0 || handled < c.requests;) {
        unsigned char request[600];
        sockaddr_at from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("zipresponder: recvfrom");
            return 1;
        }
        // An ATP request carrying the 4 ZIP bytes.
        if (n < 9 || request[0] != kDdpTypeAtp || (request[1] & 0xC0) != kTReq) continue;
        Answer(c, fd, request, from);
        ++handled;
    }
    return 0;
}
