// The ATP layer against a peer socket of the test itself, over the board's
// AppleTalk sockets: request layout, response collection with everything
// that must be dropped or ignored, status requests, releases, time-outs.
#include "atp/atp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <set>
#include <cstring>
#include <thread>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A DDP socket playing the other node.
class Peer {
public:
    // Binds the fixed socket number on this node; getsockname then fills in the net and node
    // numbers that Address hands out as the request target. Failures are EXPECTs, so the fixture
    // still builds and the tests fail on their own checks.
    explicit Peer(uint8_t socketNumber) {
        fd_ = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
        EXPECT_GE(fd_, 0);
        sockaddr_at addr{};
        addr.sat_family = AF_APPLETALK;
        addr.sat_port = socketNumber;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
        socklen_t length = sizeof addr_;
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr_), &length), 0);
    }
    ~Peer() { ::close(fd_); }

    sockaddr_at *Address() { return &addr_; }

    // The next packet within TIMEOUT_MS, with its source.
    std::optional<std::string> Receive(int timeoutMs = 3000, sockaddr_at *from = nullptr) {
        pollfd p = {fd_, POLLIN, 0};
        // Anything but one ready descriptor gives nullopt, whether it is a time-out or an error,
        // so a test can assert that nothing arrived.
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        char buf[1024];
        sockaddr_at source{};
        socklen_t length = sizeof source;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&source), &length);
        if (n < 0) return std::nullopt;
        if (from) *from = source;
        return std::string(buf, static_cast<size_t>(n));
    }
    // An ASSERT inside a void method ends only this method on failure; the calling test goes on.
    void Send(const std::string &packet, const sockaddr_at &to) {
        ASSERT_EQ(::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(packet.size()));
    }

private:
    int fd_ = -1;
    sockaddr_at addr_{};
};

// The transaction ID is bytes 3 and 4 of a packet, high byte first. It follows the DDP type, the
// control byte and the bitmap or sequence byte.
uint16_t Tid(const std::string &packet) {
    return static_cast<uint16_t>((static_cast<unsigned char>(packet[3]) << 8) | static_cast<unsigned char>(packet[4]));
}

// A TResp packet.
std::string Response(uint16_t tid, uint8_t seq, uint8_t flags, const std::string &userAndData) {
    // Uses the same header as a request: DDP type, control with the TResp function and any flags,
    // sequence number, then the TID in two bytes. The user bytes and data follow unchanged.
    std::string p = {static_cast<char>(DDPTYPE_ATP), static_cast<char>(ATP_TRESP | flags), static_cast<char>(seq),
                     static_cast<char>(tid >> 8), static_cast<char>(tid & 0xFF)};
    return p + userAndData;
}

class AtpTest : public testing::Test {
protected:
    void SetUp() override {
        // Socket 0 asks for a dynamic socket, as the first test checks.
        ah_ = atp_open(0, nullptr);
        ASSERT_NE(ah_, nullptr) << std::strerror(errno);
    }
    void TearDown() override {
        // SetUp can fail before ah_ is set, so closing depends on it.
        if (ah_) {
            EXPECT_EQ(atp_close(ah_), 0);
        }
    }
    // Sends a request of USER (4 bytes and data) to the peer.
    int Request(const std::string &user, int respcount, uint8_t flags = 0, int tries = 5, int timeout = 2) {
        block_ = AtpBlock{};
        target_ = *peer_.Address();
        block_.addr = &target_;
        block_.requestData = user.data();
        block_.requestLength = static_cast<int>(user.size());
        block_.tries = tries;
        block_.timeout = timeout;
        return atp_sreq(ah_, &block_, respcount, flags);
    }
    int Collect(iovec *vectors, int count) {
        block_.responseVectors = vectors;
        block_.vectorCount = count;
        return atp_rresp(ah_, &block_);
    }
    sockaddr_at Local() { return ah_->local; }

    ATP ah_ = nullptr;
    // Every fixture's peer takes socket 60, so the strangers in the tests use 61 to 63.
    Peer peer_{60};
    sockaddr_at target_{};
    AtpBlock block_{};
};

TEST_F(AtpTest, OpensOnADynamicSocketOfThisNode) {
    // Sockets 128 and above form the dynamic range. A handle that has sent nothing has no time-out
    // (-1) and expects no responses.
    EXPECT_GE(Local().sat_port, 128);
    EXPECT_NE(Local().sat_addr.s_net, 0);
    EXPECT_NE(Local().sat_addr.s_node, 0);
    EXPECT_EQ(ah_->timeout, -1);
    EXPECT_EQ(ah_->respExpected, 0);
}

TEST_F(AtpTest, RejectsBadRequestsWithoutSending) {
    struct Case {
        int length, respcount, tries, timeout;
    } cases[] = {{3, 1, 5, 2}, {583, 1, 5, 2}, {4, -1, 5, 2}, {4, 9, 5, 2}, {4, 1, 0, 2}, {4, 1, -2, 2}, {4, 1, 5, -1}};
    const std::string user(600, 'u');
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(Request(user.substr(0, static_cast<size_t>(c.length)), c.respcount, 0, c.tries, c.timeout), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // None of the refused requests may reach the wire.
    EXPECT_FALSE(peer_.Receive(100));
    iovec v = {nullptr, 0};
    errno = 0;
    // Zero or nine response vectors are refused as well.
    EXPECT_EQ(Collect(&v, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Collect(&v, 9), -1);
}

TEST_F(AtpTest, LaysOutTheRequestAndKeepsNothingWithoutATimeout) {
    // With 3 responses wanted the bitmap is 0x07, one bit for each sequence number from 0 to 2.
    // The expected header is DDP type 3, then control 0x60 (a request with exactly-once set), then
    // that bitmap.
    ASSERT_EQ(Request(std::string("\x08\x00\x00\x01" "data", 8), 3, ATP_XO, 5, 0), 0);
    EXPECT_EQ(block_.bitmap, 0x07);
    sockaddr_at from{};
    auto packet = peer_.Receive(3000, &from);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->substr(0, 3), std::string("\x03\x60\x07", 3));
    EXPECT_EQ(packet->substr(5), std::string("\x08\x00\x00\x01" "data", 8));
    EXPECT_EQ(from.sat_port, Local().sat_port);
    // A timeout of 0 sends once and keeps no transaction: no stored request and no responses
    // expected.
    EXPECT_EQ(ah_->request, nullptr);
    EXPECT_EQ(ah_->respExpected, 0);
    ASSERT_EQ(Request(std::string(4, '\0'), 1, 0, 5, 0), 0);
    auto next = peer_.Receive();
    ASSERT_TRUE(next);
    // Each request takes the next TID.
    EXPECT_EQ(Tid(*next), static_cast<uint16_t>(Tid(*packet) + 1));
}

TEST_F(AtpTest, CollectsResponsesAndDropsOrIgnoresEverythingElse) {
    ASSERT_EQ(Request(std::string(4, '\0'), 4), 0);
    sockaddr_at from{};
    auto request = peer_.Receive(3000, &from);
    ASSERT_TRUE(request);
    const uint16_t tid = Tid(*request);
    Peer stranger(61);
    const std::string first = "USR0first", second = "USR1second";
    // Each packet below must be discarded: a wrong TID, a 4-byte packet shorter than an ATP
    // header, a DDP type other than ATP, a sequence number outside the bitmap, and a request from
    // another socket, which is queued rather than dropped.
    peer_.Send(Response(static_cast<uint16_t>(tid + 1), 0, 0, "USRXother TID"), from);
    peer_.Send(std::string("\x03\x80\x00\x01", 4), from);                        // 4 bytes
    peer_.Send(std::string("\x02\x80\x00", 3) + request->substr(3, 2) + "USR2", from); // not ATP
    peer_.Send(Response(tid, 9, 0, "USRXsequence 9"), from);
    stranger.Send(std::string("\x03\x40\x01", 3) + request->substr(3, 2) + "ZIP?", from); // a request
    // Sequence 0 clears bit 0 and its duplicate finds the bit already clear. Sequence 1 with EOM
    // also clears bits 2 and 3, so the bitmap empties after two responses.
    peer_.Send(Response(tid, 0, 0, first), from);
    peer_.Send(Response(tid, 0, 0, "USR0again"), from); // its bit is clear already: dropped
    peer_.Send(Response(tid, 1, ATP_EOM, second), from); // 2 and 3 no longer wanted
    char a[100], b[100], c[100];
    iovec vectors[3] = {{a, sizeof a}, {b, sizeof b}, {c, sizeof c}};
    // Three vectors are offered. On return vectorCount is cut to 2, and each iov_len is set to the
    // length of its response, the four user bytes included.
    ASSERT_EQ(Collect(vectors, 3), 0) << std::strerror(errno);
    ASSERT_EQ(block_.vectorCount, 2);
    EXPECT_EQ(std::string(a, vectors[0].iov_len), first);
    EXPECT_EQ(std::string(b, vectors[1].iov_len), second);
    // The stranger's request waits in the queue until the handle closes.
    ASSERT_NE(ah_->queue, nullptr);
    EXPECT_EQ(ah_->queue->packet[1], static_cast<char>(ATP_TREQ));
    EXPECT_EQ(ah_->queue->next, nullptr);
    // A wait for requests takes it (the queue first) and queues it again
    // for the caller, whole: a reader gets it back with its length; the
    // next one comes from the socket.
    const std::string request1 = std::string("\x03\x40\x01", 3) + request->substr(3, 2) + "ZIP?";
    const std::string request2 = std::string("\x03\x40\x01", 3) + request->substr(3, 2) + "ZIP!!";
    stranger.Send(request2, from);
    sockaddr_at any{};
    // Returns the function found, ATP_TREQ, once a request is available.
    ASSERT_EQ(atp_await(ah_, &any, ATP_TREQ), ATP_TREQ) << std::strerror(errno);
    for (const std::string &want : {request1, request2}) {
        sockaddr_at requester{};
        int function = ATP_TREQ;
        char packet[ATP_BUFSIZ];
        // Each read returns the packet's length. The queued request comes out before the one read
        // from the socket, and afterwards the queue is empty.
        ASSERT_EQ(atp_recv_matching(ah_, &requester, &function, 0xFFFF, packet, 0),
                  static_cast<int>(want.size()));
        EXPECT_EQ(std::string(packet, want.size()), want);
    }
    EXPECT_EQ(ah_->queue, nullptr);
}

TEST_F(AtpTest, AStatusRequestSendsTheRequestAgainAtOnce) {
    // Two responses are wanted, so the bitmap is 0x03.
    ASSERT_EQ(Request(std::string(4, '\0'), 2), 0);
    sockaddr_at from{};
    auto request = peer_.Receive(3000, &from);
    ASSERT_TRUE(request);
    // STS asks the requester to send the request again. The response also clears bit 0, so the
    // resent bitmap is 0x02.
    peer_.Send(Response(Tid(*request), 0, ATP_STS, "USR0"), from);
    iovec v[2] = {};
    char a[10], b[10];
    v[0] = {a, sizeof a};
    v[1] = {b, sizeof b};
    // The handle answers the status request while waiting for the rest.
    std::thread collector([&] { EXPECT_EQ(Collect(v, 2), 0); });
    auto again = peer_.Receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(static_cast<uint8_t>((*again)[2]), 0x02) << "only sequence 1 still wanted";
    EXPECT_EQ(Tid(*again), Tid(*request));
    peer_.Send(Response(Tid(*request), 1, ATP_EOM, "USR1"), from);
    // The thread writes block_, so it is joined before block_ is checked.
    collector.join();
    EXPECT_EQ(block_.vectorCount, 2);
}

TEST_F(AtpTest, AnExactlyOnceTransactionIsReleased) {
    ASSERT_EQ(Request(std::string("\x01\x02\x03\x04", 4), 1, ATP_XO), 0);
    sockaddr_at from{};
    auto request = peer_.Receive(3000, &from);
    ASSERT_TRUE(request);
    // A single response with EOM completes the exactly-once transaction.
    peer_.Send(Response(Tid(*request), 0, ATP_EOM, "USR0"), from);
    char a[10];
    iovec v = {a, sizeof a};
    ASSERT_EQ(Collect(&v, 1), 0);
    auto release = peer_.Receive();
    ASSERT_TRUE(release);
    // The release is DDP type 3, control 0xC0 and bitmap 0x01, with the same TID and four zero
    // user bytes.
    EXPECT_EQ(*release, std::string("\x03\xC0\x01", 3) + request->substr(3, 2) + std::string(4, '\0'));
}

TEST_F(AtpTest, ARequestOutOfTriesTimesOut) {
    // Two tries one second apart. With no response, both go out before Collect gives up.
    ASSERT_EQ(Request(std::string(4, '\0'), 1, 0, 2, 1), 0);
    char a[10];
    iovec v = {a, sizeof a};
    errno = 0;
    EXPECT_EQ(Collect(&v, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Both transmissions are already queued when Collect returns, so a zero wait is enough.
    auto first = peer_.Receive(0), second = peer_.Receive(0);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Tid(*first), Tid(*second));
    EXPECT_FALSE(peer_.Receive(0)) << "two tries, two transmissions";
}

TEST_F(AtpTest, ATimeOutIsReportedEvenWhenStrayPacketsArriveAfterTheLastTry) {
    ASSERT_EQ(Request(std::string(4, '\0'), 1, 0, 1, 1), 0);
    sockaddr_at from{};
    ASSERT_TRUE(peer_.Receive(3000, &from));
    Peer stranger(62);
    // A request from another socket arrives while Collect waits after its only try, and the wait
    // must still end in a time-out.
    stranger.Send(std::string("\x03\x40\x01\x12\x34" "ZIP?", 9), from);
    ::alarm(20); // a hang fails the test rather than the suite's time-out
    char a[10];
    iovec v = {a, sizeof a};
    errno = 0;
    EXPECT_EQ(Collect(&v, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    ::alarm(0);
}

TEST_F(AtpTest, AResponseLargerThanItsVectorIsRefused) {
    ASSERT_EQ(Request(std::string(4, '\0'), 1), 0);
    sockaddr_at from{};
    auto request = peer_.Receive(3000, &from);
    ASSERT_TRUE(request);
    // The 4 user bytes plus " and data" make 13 bytes, against an 8-byte vector.
    peer_.Send(Response(Tid(*request), 0, 0, "USR0 and data"), from);
    char a[8];
    iovec v = {a, sizeof a};
    errno = 0;
    EXPECT_EQ(Collect(&v, 1), -1);
    EXPECT_EQ(errno, EMSGSIZE);
}

TEST_F(AtpTest, ARequestWithTriesForEverIsSentAgainAfterEachSilence) {
    // Tries of -1 means resending without limit, and triesLeft stays -1 through the
    // retransmissions.
    ASSERT_EQ(Request(std::string(4, '\0'), 1, 0, -1, 1), 0);
    EXPECT_EQ(ah_->triesLeft, -1);
    sockaddr_at from{};
    auto request = peer_.Receive(3000, &from);
    ASSERT_TRUE(request);
    // The responder waits for two retransmissions, one per silent second, before it answers, while
    // Collect blocks on the main thread.
    std::thread responder([&] {
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(peer_.Receive(3000)) << "retransmission " << i;
        peer_.Send(Response(Tid(*request), 0, 0, "USR0"), from);
    });
    char a[10];
    iovec v = {a, sizeof a};
    EXPECT_EQ(Collect(&v, 1), 0);
    responder.join();
    EXPECT_EQ(ah_->triesLeft, -1);
}

TEST_F(AtpTest, AWaitForRequestsOutlastsTheTimeOutOfAnEarlierWaitForResponses) {
    // A 1-second time-out, which the later wait for requests must not inherit.
    ASSERT_EQ(Request(std::string(4, '\0'), 1, 0, 5, 1), 0);
    sockaddr_at from{};
    auto request = peer_.Receive(3000, &from);
    ASSERT_TRUE(request);
    peer_.Send(Response(Tid(*request), 0, 0, "USR0"), from);
    char a[10];
    iovec v = {a, sizeof a};
    ASSERT_EQ(Collect(&v, 1), 0);
    // A request comes only after the 1-second time-out of that wait.
    Peer stranger(63);
    const std::string treq = std::string("\x03\x40\x01\x12\x34", 5) + "ZIP?";
    // Sent after 1.5 seconds, past the 1-second time-out of the earlier wait.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stranger.Send(treq, from);
    });
    sockaddr_at any{};
    errno = 0;
    EXPECT_EQ(atp_await(ah_, &any, ATP_TREQ), ATP_TREQ) << std::strerror(errno);
    late.join();
    // The wait reports the requester's address, so its socket must be the stranger's.
    EXPECT_EQ(any.sat_port, stranger.Address()->sat_port);
}

TEST(AtpAddress, MatchesEveryNonZeroField) {
    auto at = [](unsigned net, unsigned node, unsigned socket) {
        sockaddr_at a{};
        a.sat_family = AF_APPLETALK;
        // The net number is stored in network byte order.
        a.sat_addr.s_net = htons(static_cast<uint16_t>(net));
        a.sat_addr.s_node = static_cast<uint8_t>(node);
        a.sat_port = static_cast<uint8_t>(socket);
        return a;
    };
    struct Case {
        sockaddr_at want, got;
        bool match;
    } cases[] = {
        {at(0, 0, 0), at(5, 6, 7), true}, {at(0, 0, 7), at(5, 6, 7), true}, {at(5, 6, 7), at(5, 6, 7), true},
        {at(5, 0, 0), at(4, 6, 7), false}, {at(0, 6, 0), at(5, 5, 7), false}, {at(0, 0, 8), at(5, 6, 7), false},
    };
    for (const Case &c : cases) EXPECT_EQ(at_addr_match(&c.want, &c.got), c.match);
}

TEST(AtpPool, GrowsByBlocksAndReusesWhatIsPutBack) {
    std::set<AtpBuffer *> taken;
    std::vector<AtpBuffer *> list;
    // Takes 25 buffers in a row; the set checks that each one is distinct.
    for (int i = 0; i < 25; ++i) {
        AtpBuffer *b = atp_buf_get();
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(taken.insert(b).second);
        list.push_back(b);
    }
    for (AtpBuffer *b : list) EXPECT_EQ(atp_buf_put(b), 0);
    // The last buffer put back is the first one handed out again.
    EXPECT_EQ(atp_buf_get(), list.back());
    EXPECT_EQ(atp_buf_put(list.back()), 0);
    // A null buffer is refused with -1.
    EXPECT_EQ(atp_buf_put(nullptr), -1);
}

} // namespace
