/*
 * Runs outside programs for the tests, either once with piped input under a 60-second limit, or as
 * a background server in its own process group that logs to a file and is stopped when its Server
 * object is destroyed. Run forks and connects the child's standard input to one pipe and both
 * output streams to another. It then polls both pipes, so feeding input and collecting output
 * cannot block each other. NtHash turns a password into UTF-16LE with iconv and hashes it with the
 * local MD4, which returns upper-case hex. TestparmItems splits a printed list into items and
 * keeps double quotes in mind.
 */
#include "peer_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Run reads environ so the child inherits the parent's environment, with the caller's extra
// entries after it.
extern char **environ;

namespace peer {

namespace {

// Builds the null-terminated char* array that execve and execv expect. The pointers point into the
// strings of ARGS, so ARGS must outlive the result and stay unchanged until the exec call.
std::vector<char *> Argv(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// MD4 of RFC 1320.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// MESSAGE is taken by value because it is padded in place: a 0x80 byte, then zeros up to 56 mod
// 64, then the original length in bits. For example, a 2-byte message grows to 3 bytes, then 56,
// then 64, which is one block; an empty one also ends as one block.
std::string Md4Hex(std::string message) {
    // Taken before padding changes the size.
    const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
    message.push_back('\x80');
    while (message.size() % 64 != 56) message.push_back('\0');
    // The 64-bit bit count is appended lowest byte first.
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>(bits >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // Each 64-byte block is loaded as sixteen little-endian words and run through three rounds of
    // sixteen steps. The results are then added to the running state.
    for (size_t block = 0; block < message.size(); block += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            const auto *p = reinterpret_cast<const unsigned char *>(message.data() + block + 4 * i);
            // p[3] is widened before the shift by 24 so the top bit does not land in the sign bit
            // of an int-promoted byte; the smaller shifts stay within int range.
            x[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // Each step updates one register from the other three, the
        // registers taking turns in the order a, d, c, b.
        auto step = [&](int round, int index, int shift) {
            // index % 4 picks the target register: 0 updates a, 1 d, 2 c, 3 b. u, v and w are the
            // other three in rotated order; for example, index 1 updates d from a, b and c.
            uint32_t &t = index % 4 == 0 ? a : index % 4 == 1 ? d : index % 4 == 2 ? c : b;
            const uint32_t u = index % 4 == 0 ? b : index % 4 == 1 ? a : index % 4 == 2 ? d : c;
            const uint32_t v = index % 4 == 0 ? c : index % 4 == 1 ? b : index % 4 == 2 ? a : d;
            const uint32_t w = index % 4 == 0 ? d : index % 4 == 1 ? c : index % 4 == 2 ? b : a;
            uint32_t mix;
            // Round 0 selects bits of v where u is set and bits of w elsewhere. Round 1 takes the
            // bitwise majority plus a constant, and round 2 the XOR plus another.
            if (round == 0) mix = (u & v) | (~u & w);
            else if (round == 1) mix = ((u & v) | (u & w) | (v & w)) + 0x5a827999;
            else mix = (u ^ v ^ w) + 0x6ed9eba1;
            // Message word read by each step: round 0 in sequence, round 1 down the columns of a
            // 4x4 grid, round 2 in bit-reversed index order.
            static const int order[3][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                             {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
                                             {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}};
            t = Rotl(t + mix + x[order[round][index]], shift);
        };
        // The shifts repeat every four steps within a round.
        static const int shifts[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 16; ++i) step(round, i, shifts[round][i % 4]);
        }
        // The block's registers are added to the state, wrapping modulo 2^32.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    // Each word is printed least significant byte first. Four words of four bytes at two digits
    // each give 32 characters.
    std::string hex;
    // Room for two hex digits and the terminator.
    char digits[3];
    for (uint32_t word : h) {
        for (int i = 0; i < 4; ++i) {
            std::snprintf(digits, sizeof digits, "%02X", (word >> (8 * i)) & 0xFF);
            hex += digits;
        }
    }
    return hex;
}

} // namespace

// Only checks that the path exists and that this process may execute it.
bool Installed(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// Both pipes are close-on-exec, so only the copies made by dup2 on descriptors 0 to 2 reach the
// program. If a pipe or the fork fails, the result keeps status -1 and empty output.
Result Run(const std::vector<std::string> &args, const std::string &input, const std::vector<std::string> &env) {
    Result result;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return result;
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) environment.emplace_back(*e);
    // ENV is appended, not merged, so a name that is already set appears twice in envp.
    environment.insert(environment.end(), env.begin(), env.end());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        std::vector<char *> envp = Argv(environment);
        execve(args[0].c_str(), Argv(args).data(), envp.data());
        // Reached only if execve fails. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    // The parent closes the child's ends, so that reading out[0] sees end-of-file once every
    // writer has exited.
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return result;
    }
    // Ignored so that a child that exits without reading all of INPUT makes write fail instead of
    // killing this process. The setting stays in effect after Run returns.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // With no input, standard input is closed at once so the child sees end-of-file, and only the
    // output pipe is polled.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    // One 60-second budget covers the whole run; each poll waits only for the time that remains.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        // While in[1] is -1, poll is given a count of 1, so the second entry is ignored.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const int timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now())
                                                 .count());
        // An interrupted poll is retried. A timeout or any other failure kills the child and ends
        // the loop, and the child then shows as not exited, which leaves status -1.
        if (timeout <= 0 || poll(fds, in[1] >= 0 ? 2 : 1, timeout) <= 0) {
            if (errno == EINTR) continue;
            kill(pid, SIGKILL);
            break;
        }
        // POLLERR and POLLHUP are included so that a reader that has gone away still leads to a
        // write, which fails and closes the pipe.
        if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // The write end is closed after the last byte of INPUT, which gives the child
            // end-of-file, or on a write error.
            if (n < 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            // Once every writer has closed the pipe, read returns 0 and collection stops.
            if (n <= 0) break;
            result.out.append(buffer, static_cast<size_t>(n));
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    int status = 0;
    // Blocks until the child ends. Status is set only on a normal exit, so a program ended by a
    // signal keeps -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// The child reads from /dev/null and writes both output streams to LOG, which is truncated or
// created with mode 0600. It then starts a new process group so the destructor can signal it
// together with anything it forks. The parent returns at once; WaitForPort waits for readiness.
Server::Server(const std::vector<std::string> &args, const std::string &log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        setpgid(0, 0);
        execv(args[0].c_str(), Argv(args).data());
        _exit(127);
    }
}

// SIGTERM goes to the whole process group through the negative pid. The child is checked every 100
// ms for up to 50 tries, about 5 seconds, and then the group gets SIGKILL and the child is reaped.
Server::~Server() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// Tries a fresh loopback TCP connection every 100 ms, up to 200 times.
bool Server::WaitForPort(int port) const {
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        if (up) return true;
        // A server that has already exited is reaped, and false is returned at once instead of
        // after the full wait.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Returns the log as it stands now; the server may still be appending to it.
std::string Server::Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string NtHash(const std::string &password) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv";
    // Four bytes per input byte plus four is more than UTF-16 needs, because each 1 to 4 byte
    // UTF-8 sequence becomes 2 or 4 bytes.
    std::string units(4 * password.size() + 4, '\0');
    char *in = const_cast<char *>(password.data()), *out = units.data();
    size_t inLeft = password.size(), outLeft = units.size();
    const size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    // On a failed conversion, such as invalid UTF-8, the result is the word "iconv", which is
    // never a 32-digit hash.
    if (converted == static_cast<size_t>(-1)) return "iconv";
    // Keeps only the bytes that were produced; for example, "ab" leaves a, 0, b, 0 for MD4.
    units.resize(units.size() - outLeft);
    return Md4Hex(units);
}

// Spaces and commas outside quotes end an item, and quote characters toggle quoting and are
// dropped. any records that an item has begun, so runs of separators add nothing while a pair of
// quotes adds an empty item. For example, a, "b c" "" gives a, b c and an empty string.
std::vector<std::string> TestparmItems(const std::string &value) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false, any = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == ',') && !quoted) {
            if (any) items.push_back(item);
            item.clear();
            any = false;
        } else {
            item.push_back(c);
            any = true;
        }
    }
    if (any) items.push_back(item);
    return items;
}

} // namespace peer
