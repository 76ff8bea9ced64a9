// The MTU of eth0 during an update: lowered to 1500 before flashing and
// set back at the very end, whatever the result. The board's eth0 runs
// with jumbo frames (9000) that the settings record.
#include "updater_scenario.h"

#include "board_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace scenario;
using testing::ElementsAreArray;

// The MTU SetUp gives eth0 before each run; most cases expect eth0 to end at this value again
// after the updater has lowered it.
constexpr int kJumbo = 9000;

// The MTU of eth0 as the kernel reports it, or -1.
int Eth0Mtu() {
    // The datagram socket serves only as a handle for the interface ioctl; it is closed before
    // returning, whether or not the query succeeded.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    struct ifreq request {};
    // Copying at most IFNAMSIZ - 1 bytes into the zero-initialised request keeps the name's last
    // byte as its terminator.
    std::strncpy(request.ifr_name, "eth0", IFNAMSIZ - 1);
    int rc = ioctl(sock, SIOCGIFMTU, &request);
    close(sock);
    return rc == 0 ? request.ifr_mtu : -1;
}

// The ASSERT returns from this helper only, not from the calling test; an ioctl failure is
// reported with errno's text and the socket is still closed.
void SetEth0Mtu(int mtu) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct ifreq request {};
    std::strncpy(request.ifr_name, "eth0", IFNAMSIZ - 1);
    request.ifr_mtu = mtu;
    EXPECT_EQ(ioctl(sock, SIOCSIFMTU, &request), 0) << std::strerror(errno);
    close(sock);
}

// Listens to the kernel's link notifications: every MTU eth0 had while
// the listener was open, in order.
class MtuChanges {
public:
    // last_ starts at eth0's MTU before listening, so a notification that repeats the MTU eth0
    // already has is not counted as a change. The socket is non-blocking so that Read stops once
    // the queue is drained.
    MtuChanges() : last_(Eth0Mtu()) {
        sock_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        struct sockaddr_nl address {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK;
        // Binding to the RTMGRP_LINK group subscribes to link notifications; a failure is
        // recorded, but the object still constructs and the test goes on.
        if (sock_ < 0 || bind(sock_, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot listen to link changes: " << std::strerror(errno);
    }
    ~MtuChanges() {
        if (sock_ >= 0) close(sock_);
    }
    // Copying is deleted so that only one object ever closes the socket.
    MtuChanges(const MtuChanges &) = delete;
    MtuChanges &operator=(const MtuChanges &) = delete;

    // The notifications are queued when the change happens: after the
    // updater has ended they are all there. (The netlink walking macros
    // compare the signed length left with the unsigned record lengths.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    std::vector<int> Read() {
        std::vector<int> mtus;
        // The alignment lets the start of the buffer be read as a netlink header; each recv takes
        // one datagram of up to 16384 bytes.
        alignas(nlmsghdr) char buf[16384];
        for (;;) {
            // An interrupted recv is retried; EAGAIN means the queue is empty and ends the loop,
            // and any other error fails the expectation before ending it.
            ssize_t n = recv(sock_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
                break;
            }
            int len = static_cast<int>(n);
            // One datagram may hold several messages; NLMSG_NEXT steps to the next and lowers len,
            // and NLMSG_OK stops at a truncated or finished one.
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
                // Only RTM_NEWLINK messages are read for an MTU; all other message types are
                // skipped.
                if (h->nlmsg_type != RTM_NEWLINK) continue;
                auto *info = static_cast<ifinfomsg *>(NLMSG_DATA(h));
                int attrLen = static_cast<int>(IFLA_PAYLOAD(h));
                std::string name;
                int mtu = -1;
                for (auto *a = IFLA_RTA(info); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
                    if (a->rta_type == IFLA_IFNAME) name = static_cast<const char *>(RTA_DATA(a));
                    if (a->rta_type == IFLA_MTU) std::memcpy(&mtu, RTA_DATA(a), sizeof mtu);
                }
                // Only eth0 with a reported positive MTU that differs from the last one counts.
                // For example, with last_ 9000, notifications of 9000, 1500, 1500 and 9000 give
                // {1500, 9000}.
                if (name == "eth0" && mtu > 0 && mtu != last_) mtus.push_back(last_ = mtu);
            }
        }
        return mtus;
    }
#pragma GCC diagnostic pop

private:
    int sock_ = -1;
    int last_;
};

class UpdaterMtu : public testing::Test {
protected:
    void SetUp() override {
        ResetBoard();
        SetEth0Mtu(kJumbo);
        MakePackage(kPackageDir);
    }
};

TEST_F(UpdaterMtu, Eth0IsLoweredForTheUpdateAndRestoredAtTheEnd) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *driverBuffer; // the kernel's answer to reserving it
        int result;
    };
    const Case cases[] = {
        {"success", {}, "errno 38", 0},
        {"group update", {"-g"}, "ok", 0},
        {"no memory for the driver buffer", {}, "errno 12", 23},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir);
        // The third case makes the reservation fail, so the update ends with 23 instead of 0.
        boardtest::SetKernelState("syscall.405", c.driverBuffer);
        // The listener opens after the package and kernel state are set up, so only changes made
        // by the updater are read.
        MtuChanges changes;
        RunResult run = RunUpdater(RunOptions().Args(c.args));
        EXPECT_EQ(run.status, c.result);
        // Every case, including the failing one, expects exactly one lowering and one restore.
        EXPECT_THAT(changes.Read(), ElementsAreArray({1500, kJumbo}));
        EXPECT_EQ(Eth0Mtu(), kJumbo);
    }
}

TEST_F(UpdaterMtu, RestoredValueIsTheRecordedOne) {
    // The recorded eth0_mtu of 4000 is what eth0 is set back to, not the 9000 it had before the
    // run.
    boardtest::WriteFile("/etc/vexainfo.conf",
                         "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\neth0_mtu=\"4000\"\n");
    MtuChanges changes;
    EXPECT_EQ(RunUpdater().status, 0);
    EXPECT_THAT(changes.Read(), ElementsAreArray({1500, 4000}));
}

TEST_F(UpdaterMtu, RecordedTextIsReadAsTheRestoreReadsIt) {
    // Blanks around the number are the number; a text no restore could
    // apply leaves eth0 as it is rather than at 1500 for good.
    struct Case {
        const char *recorded;
        std::vector<int> changes;
    };
    // Blanks around a number still parse ("9000 ", " 4000"). A recorded 1500 needs no lowering, so
    // nothing changes at all. Text that does not parse ("jumbo", "9000x") also changes nothing, so
    // eth0 is never left at 1500.
    const Case cases[] = {
        {"9000 ", {1500, kJumbo}},
        {" 4000", {1500, 4000}},
        {"1500 ", {}},
        {"jumbo", {}},
        {"9000x", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recorded);
        ResetBoard();
        SetEth0Mtu(kJumbo);
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc/vexainfo.conf", std::string("unique=\"quillmar_powerpc_k310+_1hd\"\n"
                                                               "supportraid=\"yes\"\neth0_mtu=\"") +
                                                       c.recorded + "\"\n");
        MtuChanges changes;
        EXPECT_EQ(RunUpdater().status, 0);
        EXPECT_THAT(changes.Read(), ElementsAreArray(c.changes));
        // With no changes expected, eth0 must still be at 9000; otherwise it must be at the last
        // change read.
        EXPECT_EQ(Eth0Mtu(), c.changes.empty() ? kJumbo : c.changes.back());
    }
}

TEST_F(UpdaterMtu, Eth0IsLeftAloneWhenNothingCallsForIt) {
    const std::string info = "unique=\"quillmar_powerpc_k310+_1hd\"\nsupportraid=\"yes\"\n";
    struct Case {
        const char *name;
        std::string defaults; // /etc.defaults/vexainfo.conf
        std::string conf;     // /etc/vexainfo.conf
        std::string installedBuild;
        int result;
    };
    // Each case removes one condition: a recorded 1500, no recorded MTU, supportMTU "no" in the
    // defaults, an installed build of 350, or an installed build of 901, which the updater refuses
    // with 10. In all of them eth0 is never touched.
    const Case cases[] = {
        {"recorded MTU of 1500", info + "supportMTU=\"yes\"\n", info + "eth0_mtu=\"1500\"\n", "900", 0},
        {"no recorded MTU", info + "supportMTU=\"yes\"\n", info, "900", 0},
        {"no MTU support", info + "supportMTU=\"no\"\n", info + "eth0_mtu=\"9000\"\n", "900", 0},
        {"installation without the driver buffer", info + "supportMTU=\"YES\"\n", info + "eth0_mtu=\"9000\"\n",
         "350", 0},
        {"refused package", info + "supportMTU=\"yes\"\n", info + "eth0_mtu=\"9000\"\n", "901", 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetBoard();
        MakePackage(kPackageDir);
        boardtest::WriteFile("/etc.defaults/vexainfo.conf", c.defaults);
        boardtest::WriteFile("/etc/vexainfo.conf", c.conf);
        boardtest::WriteFile("/etc.defaults/VERSION", InstalledVersion(c.installedBuild));
        MtuChanges changes;
        EXPECT_EQ(RunUpdater().status, c.result);
        EXPECT_THAT(changes.Read(), testing::IsEmpty());
        EXPECT_EQ(Eth0Mtu(), kJumbo);
    }
}

} // namespace
