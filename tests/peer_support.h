// Scenario support for the Debian programs that read the appliance's files
// (Samba, the rsync daemon, pwck and grpck, PAM, an SMTP server): running
// them in the board, one at a time or as a server on the board's own
// loopback, and an MD4 of their own for the NT hashes they are compared
// with.
#ifndef PEER_SUPPORT_H
#define PEER_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace peer {

// Where the board's processes find a program of the host (its /usr is the
// host's). On the native tree a missing one is a failure (scripts/setup.sh
// installs every one); a cross-built tree may run on a host without them.
bool Installed(const std::string &path);
#ifdef VEXA_PEERS_REQUIRED
#define PEER_NEEDS(path)                                                                                       \
    do {                                                                                                       \
        if (!peer::Installed(path)) FAIL() << (path) << " is missing: scripts/setup.sh installs it";           \
    } while (0)
#else
#define PEER_NEEDS(path)                                                                                       \
    do {                                                                                                       \
        if (!peer::Installed(path)) GTEST_SKIP() << (path) << " is not installed on this host";                \
    } while (0)
#endif

struct Result {
    int status = -1;  // the exit status, -1 when killed or not started
    std::string out;  // standard output and standard error together
};

// Runs ARGS (the first a full path) with INPUT on its standard input and
// ENV added to the environment; at most 60 seconds.
Result Run(const std::vector<std::string> &args, const std::string &input = "",
           const std::vector<std::string> &env = {});

// A server started in the background, its output kept in a log file;
// stopped (SIGTERM, then SIGKILL) when it goes out of scope.
class Server {
public:
    Server(const std::vector<std::string> &args, const std::string &log);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    // Waits (at most 20 seconds) until 127.0.0.1:PORT takes connections.
    bool WaitForPort(int port) const;
    std::string Log() const;

private:
    pid_t pid_ = -1;
    std::string log_;
};

// The NT hash as Samba and Windows compute it, made here on its own: the
// password's UTF-16LE form (by iconv) and MD4 (RFC 1320) over it, as 32
// upper-case hexadecimal digits.
std::string NtHash(const std::string &password);

// The items of a list as testparm prints it: separated by blanks, an item
// with a blank in double quotes.
std::vector<std::string> TestparmItems(const std::string &value);

} // namespace peer

#endif
