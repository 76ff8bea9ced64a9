// Network interfaces and their MTU on a board with one gigabit "eth0" in
// its own network namespace (net_test.board). Extra interfaces are veth
// pairs the tests create in that namespace; the kernel's own view, through
// "ip", is what the results are compared with.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

using boardtest::ReadFile;
using boardtest::WriteFile;

// Output of a shell command line run inside the board; fails the test
// unless it exits with status 0.
std::string Shell(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

// The MTU the kernel reports for an interface, read with "ip".
int KernelMtu(const std::string &name) {
    std::smatch match;
    const std::string text = Shell("ip -o link show dev " + name);
    if (!std::regex_search(text, match, std::regex(" mtu ([0-9]+) "))) {
        ADD_FAILURE() << text;
        return -1;
    }
    return std::stoi(match[1]);
}

// Restores an interface's MTU after a test changed it.
class MtuRestorer {
public:
    explicit MtuRestorer(std::string name) : name_(std::move(name)), mtu_(KernelMtu(name_)) {}
    ~MtuRestorer() { Shell("ip link set dev " + name_ + " mtu " + std::to_string(mtu_)); }

private:
    std::string name_;
    int mtu_;
};

// A veth pair in the board's namespace, removed again at the end.
class VethPair {
public:
    VethPair(const std::string &name, const std::string &peer) : name_(name) {
        Shell("ip link add " + name + " type veth peer name " + peer);
    }
    ~VethPair() { Shell("ip link del " + name_); }

private:
    std::string name_;
};

// Waits until the kernel reports a carrier on an interface: a veth's
// carrier follows its peer's state asynchronously, a little after the
// peer came up. Fails the test if it never comes (10 s).
void AwaitCarrier(const std::string &name) {
    for (int i = 0; i < 1000; ++i) {
        if (Shell("ip -o link show dev " + name).find("LOWER_UP") != std::string::npos) return;
        usleep(10000);
    }
    ADD_FAILURE() << name << " has no carrier";
}

// Any LOG_ERR message matching the pattern.
bool Logged(const std::string &pattern) {
    const std::regex re(pattern);
    for (const std::string &message : boardtest::SyslogMessages(LOG_ERR))
        if (std::regex_match(message, re)) return true;
    return false;
}

std::vector<std::string> Names(const VEXANETIF *records, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.emplace_back(records[i].szName);
    return names;
}

std::vector<std::string> Listing(int kind) {
    VEXANETIF records[8];
    const int count = VEXANetGetInterfaceInfo(records, 8, kind);
    EXPECT_GE(count, 0) << "kind " << kind;
    return Names(records, count < 0 ? 0 : count);
}

void ExpectError(int code, const char *module) {
    EXPECT_EQ(VLIBErrGet(), code);
    EXPECT_STREQ(VLIBErrGetFile(), module);
}

const char kName15[] = "vexalongname015";  // the longest name an interface can have
const char kName16[] = "vexalongname015X"; // kName15 with one more character
const char kName17[] = "vexalongname015XY";

class Net : public testing::Test {
protected:
    void SetUp() override { boardtest::SyslogClear(); }
    void TearDown() override { VLIBFileLockCloseAll(); }
};

// ------------------------------------------------------------------------
// Interface listing

TEST_F(Net, ListsTheUpInterfacesWithoutLoopbackForEveryKind) {
    for (int kind : {NETIF_KIND_NO_BOND_MASTER, NETIF_KIND_NO_BOND_SLAVE, NETIF_KIND_ALL, 5, 6, 100}) {
        EXPECT_EQ(Listing(kind), std::vector<std::string>{"eth0"}) << "kind " << kind;
    }
}

TEST_F(Net, FillsTheRecordFromTheKernel) {
    VEXANETIF record;
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(VEXANetGetInterfaceInfo(&record, 1, NETIF_KIND_ALL), 1);
    EXPECT_STREQ(record.szName, "eth0");

    const std::string link = Shell("ip -o link show dev eth0");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(link, match, std::regex("link/ether ([0-9a-f:]{17})"))) << link;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", record.rgbHwAddr[0], record.rgbHwAddr[1],
                  record.rgbHwAddr[2], record.rgbHwAddr[3], record.rgbHwAddr[4], record.rgbHwAddr[5]);
    EXPECT_EQ(mac, match[1].str());

    const std::string address = Shell("ip -o -4 addr show dev eth0");
    if (std::regex_search(address, match, std::regex("inet ([0-9.]+)/")))
        EXPECT_EQ(record.szIPv4, match[1].str());
    else
        EXPECT_STREQ(record.szIPv4, "");

    EXPECT_TRUE(record.flags & IFF_UP);
    EXPECT_EQ(record.flags & ~0xFFFF, 0);
    const bool running = link.find("LOWER_UP") != std::string::npos;
    EXPECT_EQ(!!(record.flags & IFF_RUNNING), running);
    EXPECT_EQ(record.linkState, running ? NETIF_LINK_RUNNING : 0);
}

TEST_F(Net, SortsByNameStopsAtTheMaximumAndSkipsInterfacesThatAreDown) {
    VethPair pair("zvexa0", "avexa0");
    Shell("ip link set dev zvexa0 up");
    // Only zvexa0 is up: its peer is down, so it has no carrier.
    VEXANETIF records[8];
    ASSERT_EQ(VEXANetGetInterfaceInfo(records, 8, NETIF_KIND_ALL), 2);
    EXPECT_EQ(Names(records, 2), (std::vector<std::string>{"eth0", "zvexa0"}));
    EXPECT_EQ(records[1].linkState, 0);
    EXPECT_FALSE(records[1].flags & IFF_RUNNING);

    Shell("ip link set dev avexa0 up");
    AwaitCarrier("zvexa0");
    ASSERT_EQ(VEXANetGetInterfaceInfo(records, 8, NETIF_KIND_ALL), 3);
    EXPECT_EQ(Names(records, 3), (std::vector<std::string>{"avexa0", "eth0", "zvexa0"}));
    EXPECT_STREQ(records[0].szIPv4, "");
    EXPECT_EQ(records[2].linkState, NETIF_LINK_RUNNING);

    // The maximum counts interfaces in the kernel's order, not the sorted
    // one: eth0 came first.
    ASSERT_EQ(VEXANetGetInterfaceInfo(records, 1, NETIF_KIND_ALL), 1);
    EXPECT_STREQ(records[0].szName, "eth0");
    EXPECT_EQ(VEXANetGetInterfaceInfo(nullptr, 2, NETIF_KIND_ALL), 2);
    EXPECT_EQ(VEXANetGetInterfaceInfo(nullptr, 8, NETIF_KIND_ALL), 3);
}

TEST_F(Net, ReadsNoMoreThanEightInterfaceNames) {
    // lo and eth0 come first in the kernel's table; four pairs make ten.
    std::vector<std::unique_ptr<VethPair>> pairs;
    for (int i = 0; i < 4; ++i) {
        const std::string a = "vxa" + std::to_string(i), b = "vxb" + std::to_string(i);
        pairs.push_back(std::make_unique<VethPair>(a, b));
        Shell("ip link set dev " + a + " up && ip link set dev " + b + " up");
    }
    VEXANETIF records[10];
    ASSERT_EQ(VEXANetGetInterfaceInfo(records, 10, NETIF_KIND_ALL), 7);
    EXPECT_EQ(Names(records, 7), (std::vector<std::string>{"eth0", "vxa0", "vxa1", "vxa2", "vxb0", "vxb1", "vxb2"}));
}

TEST_F(Net, MaximumZeroListsNothingAndBadArgumentsAreRefused) {
    VEXANETIF record;
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(VEXANetGetInterfaceInfo(&record, 0, NETIF_KIND_ALL), 0);
    EXPECT_EQ(record.szName[0], 0x5A); // untouched
    EXPECT_EQ(VEXANetGetInterfaceInfo(nullptr, 0, NETIF_KIND_ALL), 0);

    struct Case {
        int max, kind;
    } cases[] = {{-1, NETIF_KIND_ALL}, {8, 0}, {8, 4}, {0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(VEXANetGetInterfaceInfo(&record, c.max, c.kind), -1) << c.max << " " << c.kind;
        ExpectError(ERR_BAD_PARAMETERS, "net_get_interface_info");
    }
}

// ------------------------------------------------------------------------
// MTU of the running interface

TEST_F(Net, ReadsTheKernelsMtu) {
    EXPECT_EQ(VEXANetGetMTUSetting("eth0"), KernelMtu("eth0"));
    EXPECT_EQ(VEXANetGetMTUSetting("lo"), KernelMtu("lo"));
    // No such interface: the kernel reports none.
    EXPECT_EQ(VEXANetGetMTUSetting("nosuch0"), 0);
}

TEST_F(Net, MtuOfBadNamesIsRefused) {
    EXPECT_EQ(VEXANetGetMTUSetting(nullptr), -1);
    ExpectError(ERR_BAD_PARAMETERS, "net_get_mtu_setting");
    EXPECT_FALSE(Logged(".*interface name is too long"));

    EXPECT_EQ(VEXANetGetMTUSetting(kName17), -1);
    EXPECT_TRUE(Logged("net_get_mtu_setting:[0-9]+ interface name is too long"));
}

TEST_F(Net, SixteenCharacterNamesNeverReachTheInterfaceOfTheirFirstFifteen) {
    // The kernel keeps at most 15 characters of a name it is given; the
    // 16-character name must not be taken for the existing interface.
    VethPair pair(kName15, "vexapeer0");
    MtuRestorer restore(kName15);
    Shell(std::string("ip link set dev ") + kName15 + " mtu 1400");

    EXPECT_EQ(VEXANetGetMTUSetting(kName15), 1400);
    EXPECT_EQ(VEXANetGetMTUSetting(kName16), 0);

    EXPECT_EQ(VEXANetSetMTUEth("1300", kName16), -1);
    EXPECT_EQ(KernelMtu(kName15), 1400);

    VEXAETHINFO info{10, 0, 0};
    EXPECT_EQ(VEXANetGetEthInfo(&info, kName16), -1);

    ASSERT_EQ(VEXANetSetMTUEth("1300", kName15), 0);
    EXPECT_EQ(KernelMtu(kName15), 1300);
}

TEST_F(Net, AppliesTheMtuToTheRunningInterface) {
    MtuRestorer restore("eth0");
    ASSERT_EQ(VEXANetSetMTUEth("9000", "eth0"), 0);
    EXPECT_EQ(KernelMtu("eth0"), 9000);
    EXPECT_EQ(VEXANetGetMTUSetting("eth0"), 9000);
    ASSERT_EQ(VEXANetSetMTUEth("1500", "eth0"), 0);
    EXPECT_EQ(KernelMtu("eth0"), 1500);
}

TEST_F(Net, MtuThatIsNoNumberOrThatTheKernelRefusesLeavesTheInterface) {
    MtuRestorer restore("eth0");
    ASSERT_EQ(VEXANetSetMTUEth("1500", "eth0"), 0);
    struct Case {
        const char *mtu, *name;
        int code;
    } cases[] = {
        {nullptr, "eth0", ERR_BAD_PARAMETERS},
        {"9000", nullptr, ERR_BAD_PARAMETERS},
        {"9000", kName17, ERR_BAD_PARAMETERS},
        {"", "eth0", ERR_BAD_PARAMETERS},
        {"jumbo", "eth0", ERR_BAD_PARAMETERS},
        {"9000x", "eth0", ERR_BAD_PARAMETERS},
        {"4294968796", "eth0", ERR_BAD_PARAMETERS}, // 1500 + 2^32
        {"0", "eth0", ERR_FAILED},
        {"-9000", "eth0", ERR_FAILED},
        {"9000", "nosuch0", ERR_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mtu ? c.mtu : "(null)") + " " + (c.name ? c.name : "(null)"));
        EXPECT_EQ(VEXANetSetMTUEth(c.mtu, c.name), -1);
        ExpectError(c.code, "net_set_mtu_eth");
        EXPECT_EQ(KernelMtu("eth0"), 1500);
    }
}

// ------------------------------------------------------------------------
// Link information

TEST_F(Net, LinkInformationOfAGigabitInterface) {
    VEXAETHINFO info{-7, -7, -7};
    ASSERT_EQ(VEXANetGetEthInfo(&info, "eth0"), 0);
    EXPECT_EQ(info.speed, 1000);
    EXPECT_EQ(info.duplex, 1);
    EXPECT_EQ(info.mtu, KernelMtu("eth0"));
}

TEST_F(Net, LinkInformationFailures) {
    VEXAETHINFO info{-7, -7, -7};
    EXPECT_EQ(VEXANetGetEthInfo(nullptr, "eth0"), -1);
    ExpectError(ERR_BAD_PARAMETERS, "net_get_eth_info");
    EXPECT_EQ(VEXANetGetEthInfo(&info, nullptr), -1);
    ExpectError(ERR_BAD_PARAMETERS, "net_get_eth_info");
    EXPECT_EQ(VEXANetGetEthInfo(&info, kName17), -1);
    ExpectError(ERR_BAD_PARAMETERS, "net_get_eth_info");
    EXPECT_EQ(info.mtu, -7);

    EXPECT_EQ(VEXANetGetEthInfo(&info, "nosuch0"), -1);
    ExpectError(ERR_FAILED, "net_get_eth_info");
}

// ------------------------------------------------------------------------
// The stored MTU

TEST_F(Net, StoresTheMtuKeyOfTheInterface) {
    WriteFile(SZF_VEXA_INFO, "hostname=\"store\"\neth0_mtu=\"1500\"\nworkgroup=\"home\"\n");
    ASSERT_EQ(VEXANetConfSetMTUValue("9000", "eth0"), 0);
    EXPECT_EQ(ReadFile(SZF_VEXA_INFO), "hostname=\"store\"\neth0_mtu=\"9000\"\nworkgroup=\"home\"\n");

    // An eleven-character name is the longest whose key fits.
    ASSERT_EQ(VEXANetConfSetMTUValue("4000", "abcdefghijk"), 0);
    EXPECT_EQ(ReadFile(SZF_VEXA_INFO),
              "hostname=\"store\"\neth0_mtu=\"9000\"\nworkgroup=\"home\"\nabcdefghijk_mtu=\"4000\"\n");

    // The interface itself is not touched.
    EXPECT_EQ(KernelMtu("eth0"), 1500);
}

TEST_F(Net, StoringRefusesWhatItCannotStoreAndReleasesTheLock) {
    const std::string original = "eth0_mtu=\"1500\"\n";
    WriteFile(SZF_VEXA_INFO, original);
    struct Case {
        const char *mtu, *name;
    } cases[] = {{nullptr, "eth0"}, {"9000", nullptr}, {"9000", "abcdefghijkl"}};
    for (const Case &c : cases) {
        EXPECT_EQ(VEXANetConfSetMTUValue(c.mtu, c.name), -1);
        ExpectError(ERR_BAD_PARAMETERS, "net_conf_set_mtu_value");
    }
    EXPECT_EQ(ReadFile(SZF_VEXA_INFO), original);

    // The lock is held in a way this process cannot turn exclusive.
    ASSERT_EQ(VLIBFileLock(LOCK_VEXAINFO | LOCK_SHARED_NB, 0), 0);
    EXPECT_EQ(VEXANetConfSetMTUValue("9000", "eth0"), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_LOCK_FAILED);
    EXPECT_TRUE(Logged("net_conf_set_mtu_value \\([0-9]+\\) Failed to lock vexainfo\\(400\\)"));
    ASSERT_EQ(VLIBFileUnlock(LOCK_VEXAINFO), 0);
    EXPECT_EQ(ReadFile(SZF_VEXA_INFO), original);

    // The file cannot be written: the lock is released all the same.
    ASSERT_EQ(unlink(SZF_VEXA_INFO), 0);
    ASSERT_EQ(mkdir(SZF_VEXA_INFO, 0755), 0);
    EXPECT_EQ(VEXANetConfSetMTUValue("9000", "eth0"), -1);
    EXPECT_TRUE(Logged("net_conf_set_mtu_value \\([0-9]+\\) Failed to set MTU value\\([0-9A-F]+\\)"));
    EXPECT_FALSE(Logged(".*Failed to unlock vexainfo.*"));
    ASSERT_EQ(rmdir(SZF_VEXA_INFO), 0);
    ASSERT_EQ(VEXANetConfSetMTUValue("9000", "eth0"), 0);
    EXPECT_EQ(ReadFile(SZF_VEXA_INFO), "eth0_mtu=\"9000\"\n");
}

// ------------------------------------------------------------------------
// Setting the MTU as the administrator does

TEST_F(Net, OnAGigabitLinkTheMtuIsAppliedStoredAndGivenTimeToSettle) {
    MtuRestorer restore("eth0");
    WriteFile(SZF_VEXA_INFO, "eth0_mtu=\"1500\"\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(VEXANetSetMTUValue("9000", "eth0"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(KernelMtu("eth0"), 9000);
    EXPECT_EQ(ReadFile(SZF_VEXA_INFO), "eth0_mtu=\"9000\"\n");
    EXPECT_TRUE(boardtest::SyslogMessages(LOG_ERR).empty());
}

TEST_F(Net, WithoutLinkInformationTheMtuIsStoredAndTheFailureReported) {
    WriteFile(SZF_VEXA_INFO, "");
    EXPECT_EQ(VEXANetSetMTUValue("9000", "nosuch0"), -1);
    ExpectError(ERR_FAILED, "net_set_mtu_value");
    EXPECT_TRUE(Logged("net_set_mtu_value:[0-9]+ Can not get EthInfo\\(8000\\)\\."));
    EXPECT_FALSE(Logged(".*Failed to ifconfig MTU Value.*"));
    EXPECT_EQ(ReadFile(SZF_VEXA_INFO), "nosuch0_mtu=\"9000\"\n");

    EXPECT_EQ(VEXANetSetMTUValue(nullptr, "eth0"), -1);
    ExpectError(ERR_BAD_PARAMETERS, "net_set_mtu_value");
    EXPECT_EQ(VEXANetSetMTUValue("9000", nullptr), -1);
    ExpectError(ERR_BAD_PARAMETERS, "net_set_mtu_value");
}

} // namespace
