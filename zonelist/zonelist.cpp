// The zone lister's request loop: ZIP requests with rising start indexes
// until a reply carries the last flag (one request only for -m). The start
// index is 16 bits: a responder that never sets the last flag would have it
// wrap and the listing go on for ever, so the listing stops once the index
// would come back to where it began (no network has more zones).
#include "zonelist.h"

#include "atp/atp.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/uio.h>

namespace {

int Usage(const char *program) {
    std::fprintf(stderr, "usage:\t%s [-m | -l] [address]\n", program);
    return 1;
}

uint8_t ZipSocket() {
    const servent *service = getservbyname("zip", "ddp");
    if (!service) return ZIP_DEFAULT_SOCKET;
    return static_cast<uint8_t>(ntohs(static_cast<uint16_t>(service->s_port)) & 0xFF);
}

} // namespace

int ZonelistMain(int argc, char **argv) {
    const char *program = argc > 0 && argv[0] ? argv[0] : "zonelist";
    ZonelistOptions options;
    if (!ZonelistParseOptions(argc, argv, &options)) return Usage(program);

    sockaddr_at dest;
    std::memset(&dest, 0, sizeof dest);
    dest.sat_family = AF_APPLETALK;
    dest.sat_port = ZipSocket();
    if (options.address && !at_parse_addr(options.address, &dest.sat_addr)) {
        std::fputs("Bad address.\n", stderr);
        return 1;
    }

    ATP ah = atp_open(0, &dest.sat_addr);
    if (!ah) {
        std::perror("atp_open");
        return 1;
    }
    uint16_t start = options.function == ZIP_GETMYZONE ? 0 : 1;
    // Names received so far; at 65536 the start index is back at its first value.
    uint32_t received = 0;
    constexpr uint32_t kIndexRange = 0x10000;
    char request[4];
    AtpBlock block{};
    const auto send = [&](uint16_t from) {
        request[0] = static_cast<char>(options.function);
        request[1] = 0;
        request[2] = static_cast<char>(from >> 8);
        request[3] = static_cast<char>(from & 0xFF);
        block = AtpBlock{};
        block.addr = &dest;
        block.requestData = request;
        block.requestLength = sizeof request;
        block.tries = 5;
        block.timeout = 2;
        return atp_sreq(ah, &block, 1, 0) >= 0;
    };
    const auto print = [](const char *reply, int names) {
        if (ZonelistPrintNames(reply, names, stdout) >= 0) return true;
        std::perror("strdup");
        return false;
    };
    if (!send(start)) {
        std::perror("atp_sreq");
        return 1;
    }
    char reply[ZIP_REPLY_SIZE];
    for (;;) {
        iovec vector = {reply, sizeof reply};
        block.responseVectors = &vector;
        block.vectorCount = 1;
        if (atp_rresp(ah, &block) < 0) {
            std::perror("atp_rresp");
            return 1;
        }
        const size_t length = block.vectorCount > 0 ? vector.iov_len : 0;
        bool last = false;
        const int names = ZonelistCountReply(reply, length, &last);
        start = static_cast<uint16_t>(start + names);
        received += static_cast<uint32_t>(names > 0 ? names : 0);
        // A reply that brings no name and no last flag would have the same
        // request repeated for ever: the listing ends there.
        const bool wrapped = received >= kIndexRange;
        const bool more = options.function != ZIP_GETMYZONE && !last && names > 0 && !wrapped;
        // The next request goes out before this reply's names are converted
        // and printed, so that the node answers while they are.
        if (more && !send(start)) {
            const int error = errno;
            if (!print(reply, names)) return 1;
            errno = error;
            std::perror("atp_sreq");
            return 1;
        }
        if (!print(reply, names)) return 1;
        if (!more && wrapped && !last && options.function != ZIP_GETMYZONE) {
            // The names printed so far stay printed.
            std::fflush(stdout);
            std::fprintf(stderr, "zonelist: %u zones without a last reply, the start index wrapped; listing stopped\n",
                         static_cast<unsigned>(received));
            atp_close(ah);
            return 1;
        }
        if (!more) break;
    }
    if (atp_close(ah) != 0) {
        std::perror("atp_close");
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("stdout");
        return 1;
    }
    return 0;
}
