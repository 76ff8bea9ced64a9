#include "network.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace boardsim {

namespace {

constexpr const char *kPeerPrefix = "peer-";

void Complain(const char *what) { std::fprintf(stderr, "boardsim: %s: %s\n", what, std::strerror(errno)); }

void CloseFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A new network namespace, as a descriptor; the calling process itself
// returns to the namespace HOST. -1 on failure.
int NewNamespace(int host) {
    if (::unshare(CLONE_NEWNET) != 0) {
        Complain("cannot make a network namespace for the board (run as root, or use --network no)");
        return -1;
    }
    int fd = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int saved = errno;
    if (::setns(host, CLONE_NEWNET) != 0) {
        // Staying in the new namespace would cut boardsim off the host.
        Complain("cannot return to the host's network namespace");
        _exit(125);
    }
    errno = saved;
    if (fd < 0) Complain("cannot open the board's network namespace");
    return fd;
}

// Runs `ip -batch -` inside the namespace NS with BATCH as its input; the
// descriptor KEEP stays open in ip (as /proc/self/fd/KEEP).
bool RunIp(int ns, const std::string &batch, int keep) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        Complain("cannot make a pipe");
        return false;
    }
    pid_t child = ::fork();
    if (child == 0) {
        if (::setns(ns, CLONE_NEWNET) != 0 || ::dup2(in[0], STDIN_FILENO) < 0 ||
            (keep >= 0 && ::fcntl(keep, F_SETFD, 0) != 0)) {
            Complain("cannot prepare ip");
            _exit(127);
        }
        ::execlp("ip", "ip", "-batch", "-", static_cast<char *>(nullptr));
        Complain("cannot run ip (iproute2)");
        _exit(127);
    }
    ::close(in[0]);
    bool ok = child > 0;
    if (!ok) Complain("cannot fork");
    // The batch is far smaller than a pipe's buffer.
    if (ok && ::write(in[1], batch.data(), batch.size()) != static_cast<ssize_t>(batch.size())) ok = false;
    ::close(in[1]);
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok) std::fprintf(stderr, "boardsim: cannot set up the board's network with ip:\n%s", batch.c_str());
    return ok;
}

} // namespace

std::vector<BoardInterface> BoardInterfaces(const Profile &profile) {
    std::vector<BoardInterface> interfaces;
    if (!profile.network) return interfaces;
    // Locally administered addresses, fixed so that tests can see them.
    interfaces.push_back({"eth0", "02:11:32:00:00:01", profile.eth0Mtu});
    if (profile.bond) {
        interfaces.push_back({"eth1", "02:11:32:00:00:02", 1500});
        interfaces.push_back({"bond0", "02:11:32:00:00:03", 1500});
    }
    return interfaces;
}

BoardNetwork::~BoardNetwork() {
    CloseFd(board_);
    CloseFd(peers_);
}

bool BoardNetwork::Create(const Profile &profile) {
    int host = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (host < 0) {
        Complain("cannot open the host's network namespace");
        return false;
    }
    peers_ = NewNamespace(host);
    if (peers_ >= 0) board_ = NewNamespace(host);
    ::close(host);
    if (board_ < 0) return false;

    std::string boardBatch = "link set lo up\n";
    std::string peerBatch;
    std::string peerNs = "/proc/self/fd/" + std::to_string(peers_);
    for (auto &i : BoardInterfaces(profile)) {
        std::string peer = kPeerPrefix + i.name;
        boardBatch += "link add " + i.name + " type veth peer name " + peer + " netns " + peerNs + "\n";
        boardBatch += "link set " + i.name + " address " + i.mac + " mtu " + std::to_string(i.mtu) + " up\n";
        peerBatch += "link set " + peer + " up\n";
    }
    if (!RunIp(board_, boardBatch, peers_)) return false;
    return peerBatch.empty() || RunIp(peers_, peerBatch, -1);
}

} // namespace boardsim
