// zonelist's hot paths side by side with their floors:
//  - listing 2,000 zones from the ZIP responder (zonelist's request loop,
//    ATP and conversions, in this process) against the minimum the
//    exchange allows: the same number of round trips of the same sizes
//    over loopback UDP, against a server that only echoes ready replies;
//  - convert_string from the Mac Roman slot to UTF-8 over 1 MiB of text
//    against glibc's iconv for the same conversion;
//  - the peak memory of the zonelist program listing 20 and 2,000 zones.
//
// Runs inside a board (bench/run.sh): the AppleTalk sockets are the board's.
#include "bench_util.h"

#include "charset/charset.h"
#include "zonelist.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kZones = 2000;
const char *kZonesFile = "/tmp/bench_zones.txt";

void Die(const char *what) {
    std::fprintf(stderr, "bench_zonelist: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

std::vector<std::string> Zones(int count) {
    std::vector<std::string> zones;
    char name[32];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(name, sizeof name, "Zone %04d", i);
        zones.emplace_back(name);
    }
    return zones;
}

pid_t Spawn(std::vector<std::string> words, int outFd = -1) {
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Die(argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The responder with the zones of kZonesFile, until the end of the run.
pid_t StartResponder() {
    const std::string ready = "/tmp/bench_responder.ready";
    ::unlink(ready.c_str());
    pid_t pid = Spawn({ZIPRESPONDER_BINARY, "--zones-file", kZonesFile, "--ready", ready});
    for (int i = 0; i < 500 && ::access(ready.c_str(), F_OK) != 0; ++i) usleep(10000);
    return pid;
}

// The replies the responder sends for the whole listing, as datagrams.
std::vector<std::string> ReplyPackets(const std::vector<std::string> &zones) {
    std::vector<std::string> packets;
    for (size_t i = 0; i < zones.size();) {
        std::string data;
        unsigned count = 0;
        while (i < zones.size() && data.size() + 1 + zones[i].size() <= 578) {
            data += static_cast<char>(zones[i].size());
            data += zones[i++];
            ++count;
        }
        std::string p = {3, static_cast<char>(0x90), 0, 0, 0, static_cast<char>(i >= zones.size()), 0,
                         static_cast<char>(count >> 8), static_cast<char>(count & 0xFF)};
        packets.push_back(p + data);
    }
    return packets;
}

// The floor of the exchange: plain UDP round trips on loopback, a request
// of the size zonelist sends and the responder's reply sizes, against a
// server process that answers from ready packets.
struct UdpFloor {
    int client = -1;
    sockaddr_in server{};
    pid_t serverPid = -1;
    std::vector<std::string> replies;

    explicit UdpFloor(std::vector<std::string> packets) : replies(std::move(packets)) {
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) Die("udp server");
        socklen_t len = sizeof server;
        ::getsockname(s, reinterpret_cast<sockaddr *>(&server), &len);
        serverPid = ::fork();
        if (serverPid == 0) {
            char buf[1024];
            for (size_t n = 0;; ++n) {
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                if (::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen) < 0) _exit(1);
                const std::string &r = replies[n % replies.size()];
                ::sendto(s, r.data(), r.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLen);
            }
        }
        ::close(s);
        client = ::socket(AF_INET, SOCK_DGRAM, 0);
    }
    ~UdpFloor() {
        ::kill(serverPid, SIGTERM);
        ::waitpid(serverPid, nullptr, 0);
        ::close(client);
    }
    void Run() {
        char request[9] = {3, 0x40, 1, 0, 0, 8, 0, 0, 1};
        char reply[600];
        for (size_t i = 0; i < replies.size(); ++i) {
            ::sendto(client, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&server), sizeof server);
            ::recv(client, reply, sizeof reply, 0);
        }
    }
};

void CompareListing(const std::vector<std::string> &zones) {
    UdpFloor floor(ReplyPackets(zones));
    const pid_t responder = StartResponder();
    // zonelist's output goes to /dev/null during the runs.
    const int devnull = ::open("/dev/null", O_WRONLY);
    const int savedOut = ::dup(1);
    auto listing = [&] {
        std::fflush(stdout);
        ::dup2(devnull, 1);
        char name[] = "zonelist";
        char *argv[] = {name, nullptr};
        const int status = ZonelistMain(1, argv);
        std::fflush(stdout);
        ::dup2(savedOut, 1);
        if (status != 0) Die("zonelist");
    };
    bench::Compare("Listing " + std::to_string(zones.size()) + " zones (" + std::to_string(floor.replies.size()) +
                       " round trips)",
                   {{"floor: the same UDP round trips", 1, [&] { floor.Run(); }},
                    {"zonelist (ATP, conversion, output)", 1, listing}},
                   20);
    ::kill(responder, SIGTERM);
    ::waitpid(responder, nullptr, 0);
    ::close(devnull);
    ::close(savedOut);
}

void CompareConversion() {
    // 1 MiB of Mac Roman text: printable ASCII and high bytes.
    constexpr size_t kSize = 1u << 20;
    std::string text(kSize, ' ');
    std::mt19937 random(6);
    for (char &c : text) c = static_cast<char>(0x20 + random() % 0xE0);
    // convert_string works through an 8192-byte UCS-2 buffer: 4096 bytes
    // of Mac Roman at a time.
    constexpr size_t kChunk = 4095;
    std::string out(3 * kChunk + 1, '\0');
    std::string whole(3 * kSize + 1, '\0');
    iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
    if (cd == reinterpret_cast<iconv_t>(-1)) Die("iconv_open");
    constexpr charset_t kMacRoman = 5;
    bench::Compare(
        "Mac Roman to UTF-8, 1 MiB in pieces of 4095 bytes",
        {{"iconv (glibc), the same pieces", 1,
          [&] {
              for (size_t at = 0; at < kSize; at += kChunk) {
                  char *in = text.data() + at;
                  size_t inLeft = std::min(kChunk, kSize - at);
                  char *o = out.data();
                  size_t outLeft = out.size();
                  iconv(cd, &in, &inLeft, &o, &outLeft);
              }
          }},
         {"convert_string (slot MAC_ROMAN to CH_UTF8)", 1,
          [&] {
              for (size_t at = 0; at < kSize; at += kChunk)
                  if (convert_string(kMacRoman, CH_UTF8, text.data() + at, std::min(kChunk, kSize - at), out.data(),
                                     out.size()) < 0)
                      Die("convert_string");
          }},
         {"iconv (glibc), the whole MiB at once", 1,
          [&] {
              char *in = text.data();
              size_t inLeft = kSize;
              char *o = whole.data();
              size_t outLeft = whole.size();
              iconv(cd, &in, &inLeft, &o, &outLeft);
          }}},
        10);
    iconv_close(cd);
}

// The largest resident size of the zonelist program listing COUNT zones.
long PeakKib(const std::vector<std::string> &zones) {
    {
        std::ofstream file(kZonesFile);
        for (auto &z : zones) file << z << "\n";
    }
    const pid_t responder = StartResponder();
    const int devnull = ::open("/dev/null", O_WRONLY);
    const pid_t pid = Spawn({ZONELIST_BINARY}, devnull);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ::close(devnull);
    ::kill(responder, SIGTERM);
    ::waitpid(responder, nullptr, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("zonelist run");
    return usage.ru_maxrss;
}

} // namespace

int main() {
    const auto few = Zones(20), many = Zones(kZones);
    const long fewKib = PeakKib(few);
    const long manyKib = PeakKib(many); // leaves the 2,000 zones in the file
    CompareListing(many);
    CompareConversion();
    std::printf("\nPeak memory of zonelist (maximum resident set)\n");
    std::printf("  %-44s %8ld KiB\n", "zonelist: listing 20 zones", fewKib);
    std::printf("  %-44s %8ld KiB\n", "zonelist: listing 2,000 zones", manyKib);
    return 0;
}
