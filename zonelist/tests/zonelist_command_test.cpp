// The real zonelist against the ZIP responder in a board: the three modes,
// start indexes and the last flag, addresses, usage errors, character sets,
// misbehaving responders and the time-out.
#include "zonelist.h"
#include "zonelist_scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <fstream>

namespace {

using namespace zonelistscenario;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Each;

// A test name from a case's description.
std::string TestName(const char *description) {
    // Builds a test name from the description: every run of letters and digits is kept, its first
    // character upper-cased, and everything else is dropped, so "-m given twice" becomes
    // "MGivenTwice" and "wrong TID first" becomes "WrongTIDFirst".
    std::string name;
    bool upper = true;
    for (const char *p = description; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

const std::string kUsage = "usage:\tzonelist [-m | -l] [address]\n";

// One run: responder holds the Responder's options and zone names, args the zonelist command line,
// env the extra "NAME=value" variables, out the expected stdout lines and requests the requests
// the responder saw, each written as two numbers.
struct ListingCase {
    const char *name;
    std::vector<std::string> responder;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> out;
    std::vector<std::string> requests;
};

// In the cases, the second number of a request is the start index, which is 1 plus the names
// received so far: with two names per reply and five names, that gives 1, 3 and 5. "1.2.7" gives
// net 1*256+2 = 258, node 7. Under the default ASCII Unix set, "Caf\x8E" cannot be converted and
// is printed raw; under UTF8 it becomes "Caf\xC3\xA9".
const ListingCase kListings[] = {
    {"every zone over several replies, start index 1 + names so far",
     {"--per-reply", "2", "Alpha", "Beta", "Gamma", "Delta", "Epsilon"}, {}, {},
     {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"}, {"8 1", "8 3", "8 5"}},
    {"the local zones", {"--local", "Beta", "--local", "Delta", "Alpha", "Beta", "Gamma", "Delta"}, {"-l"}, {},
     {"Beta", "Delta"}, {"9 1"}},
    {"my zone: one request, whatever the last flag says", {"--my-zone", "Gamma", "Alpha", "Gamma"}, {"-m"}, {},
     {"Gamma"}, {"7 0"}},
    {"-m given twice", {"--my-zone", "Gamma", "Alpha", "Gamma"}, {"-m", "-m"}, {}, {"Gamma"}, {"7 0"}},
    {"a reply with count 0 and the last flag", {}, {}, {}, {}, {"8 1"}},
    {"names the Unix set (ASCII) cannot hold are printed raw", {"Caf\x8E", "Dot \xA5", "Plain"}, {}, {},
     {"Caf\x8E", "Dot \xA5", "Plain"}, {"8 1"}},
    {"ATALK_UNIX_CHARSET UTF8", {"Caf\x8E", "Dot \xA5", "Plain"}, {}, {"ATALK_UNIX_CHARSET=UTF8"},
     {"Caf\xC3\xA9", "Dot \xE2\x80\xA2", "Plain"}, {"8 1"}},
    {"ATALK_MAC_CHARSET jpn: the Japanese Mac converter", {"\x82\xA0\x82\xA2", "\x93\x8C\x8B\x9E", "Osaka"}, {},
     {"ATALK_MAC_CHARSET=jpn", "ATALK_UNIX_CHARSET=UTF8"},
     {"\xE3\x81\x82\xE3\x81\x84", "\xE6\x9D\xB1\xE4\xBA\xAC", "Osaka"}, {"8 1"}},
    {"ATALK_MAC_CHARSET jpn into ASCII: Japanese names raw", {"\x82\xA0", "Osaka"}, {}, {"ATALK_MAC_CHARSET=jpn"},
     {"\x82\xA0", "Osaka"}, {"8 1"}},
    {"address net.node", {"--node", "1.2", "Far"}, {"1.2"}, {}, {"Far"}, {"8 1"}},
    {"address in base 16", {"--node", "1.2", "Far"}, {"0x1.2"}, {}, {"Far"}, {"8 1"}},
    {"address high.low.node", {"--node", "258.7", "Far"}, {"1.2.7"}, {}, {"Far"}, {"8 1"}},
    {"address with hexadecimal letters", {"--node", "10.11", "Far"}, {"a.b"}, {}, {"Far"}, {"8 1"}},
    {"address 0.0 is this node", {"Near"}, {"-l", "0.0"}, {}, {"Near"}, {"9 1"}},
};

class Listing : public testing::TestWithParam<ListingCase> {};

// The Responder is built before zonelist runs, and its requests are read after the run, so every
// request the run sent is recorded.
TEST_P(Listing, PrintsTheNamesAfterTheRequestsItShouldSend) {
    const ListingCase &c = GetParam();
    Responder responder(c.responder);
    RunResult run = RunZonelist(c.args, c.env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Lines(run.out), c.out);
    EXPECT_EQ(responder.Requests(), c.requests);
}

// gtest needs each parameter name to be unique and made only of letters and digits; TestName gives
// that for these descriptions.
INSTANTIATE_TEST_SUITE_P(Zonelist, Listing, testing::ValuesIn(kListings),
                         [](const testing::TestParamInfo<ListingCase> &info) { return TestName(info.param.name); });

TEST(ZonelistMany, PrintsTwoThousandZonesInOrderExactlyOnce) {
    const auto zones = NumberedZones(2000);
    {
        // The inner block closes the file, flushing it before the Responder reads it.
        std::ofstream file("/tmp/zones.txt");
        for (auto &z : zones) file << z << "\n";
    }
    Responder responder({"--zones-file", "/tmp/zones.txt"});
    RunResult run = RunZonelist({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), zones);
    // 57 names of 10 bytes fit in a reply.
    auto requests = responder.Requests();
    // With 57 names a reply, 2000 names take ceil(2000/57) = 36 requests. Their start indexes are
    // 1 + 57k, so the second is 58 and the last is 1 + 35*57 = 1996.
    ASSERT_EQ(requests.size(), 36u);
    EXPECT_EQ(requests[1], "8 58");
    EXPECT_EQ(requests[35], "8 1996");
}

// A responder that never sets the last flag: the 16-bit start index would
// wrap and the listing go round for ever. It stops once the index is back
// where it began, with a message and status 1; what was printed stays.
TEST(ZonelistNeverLast, StopsWhenTheStartIndexWouldWrap) {
    Responder responder({"--never-last", "A", "B", "C"});
    RunResult run = RunZonelist({});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, testing::HasSubstr("the start index wrapped; listing stopped"));
    // 289 one-letter names fill a reply; the reply that reaches 65536 names
    // is the last one asked for and is printed whole.
    const auto lines = Lines(run.out);
    // ceil(65536/289) = 227 replies, which print 289*227 = 65603 lines, more than 65536 because
    // the last reply is printed whole.
    const size_t perReply = 289, replies = (65536 + perReply - 1) / perReply;
    ASSERT_EQ(lines.size(), perReply * replies);
    EXPECT_EQ(lines[0], "A");
    EXPECT_EQ(lines[65535], std::string(1, static_cast<char>('A' + 65535 % 3)));
    const auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), replies);
    EXPECT_EQ(requests[1], "8 290");
}

// Responders that break the rules: every name still arrives once, in order.
struct Misbehaviour {
    const char *name;
    std::vector<std::string> options;
};

class BadResponder : public testing::TestWithParam<Misbehaviour> {};

TEST_P(BadResponder, StillYieldsEveryNameExactlyOnce) {
    // The misbehaviour options come first, then "--per-reply 7" and the 30 zone names, so the
    // names span five replies.
    std::vector<std::string> args = GetParam().options;
    const auto zones = NumberedZones(30);
    args.insert(args.end(), {"--per-reply", "7"});
    args.insert(args.end(), zones.begin(), zones.end());
    Responder responder(args);
    RunResult run = RunZonelist({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), zones);
}

INSTANTIATE_TEST_SUITE_P(Zonelist, BadResponder,
                         testing::Values(Misbehaviour{"wrong TID first", {"--wrong-tid"}},
                                         Misbehaviour{"every reply twice", {"--duplicate"}},
                                         Misbehaviour{"beyond the DDP limit", {"--oversized"}},
                                         Misbehaviour{"count larger than the names", {"--extra-count", "5"}}),
                         [](const testing::TestParamInfo<Misbehaviour> &info) { return TestName(info.param.name); });

TEST(ZonelistLate, RetransmitsAndTakesTheFirstAnswer) {
    // The 2300 ms delay is longer than the 2-second retransmission interval, so a second request
    // is sent before the first answer arrives; WaitForRequests(2) waits until the responder has
    // read it.
    Responder responder({"--delay-ms", "2300", "Alpha", "Beta"});
    RunResult run = RunZonelist({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(Lines(run.out), ElementsAre("Alpha", "Beta"));
    // The request went out again after 2 seconds without an answer (the
    // responder reads it after its late answer).
    auto requests = responder.WaitForRequests(2);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_THAT(requests, Each(std::string("8 1")));
}

TEST(ZonelistTimeout, GivesUpAfterFiveTransmissions) {
    Responder responder({"--silent", "Alpha"});
    RunResult run = RunZonelist({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "atp_rresp: Connection timed out\n");
    // Five identical requests with start index 1: nothing was received, so the index never
    // advanced.
    EXPECT_THAT(responder.Requests(), ElementsAre("8 1", "8 1", "8 1", "8 1", "8 1"));
}

TEST(ZonelistUsage, RefusesBadCommandLinesWithoutSendingAnything) {
    Responder responder({"Alpha"});
    const std::vector<std::vector<std::string>> bad = {{"-m", "-l"}, {"-l", "-m"}, {"-ml"}, {"-x"}, {"-1.2"}, {"1.2", "3.4"}};
    for (auto &args : bad) {
        RunResult run = RunZonelist(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, kUsage) << args[0];
        EXPECT_EQ(run.out, "");
    }
    RunResult named = RunZonelist({"-q"}, {}, "/usr/bin/zonelist");
    EXPECT_EQ(named.err, "usage:\t/usr/bin/zonelist [-m | -l] [address]\n");
    for (const char *address : {"12", "1.2.3.4", "256.1.1", "65536.1", "1.2x", "1.256", ""}) {
        RunResult run = RunZonelist({address});
        EXPECT_EQ(run.status, 1) << address;
        EXPECT_EQ(run.err, "Bad address.\n") << address;
    }
    EXPECT_TRUE(responder.Requests().empty());
}

TEST(ZonelistOutput, AFailedWriteIsAnError) {
    Responder responder({"Alpha"});
    // Stdout is /dev/full, where every write fails with ENOSPC; the failure must make the status 1
    // and print the errno message under "stdout".
    RunResult run = RunZonelist({}, {}, "zonelist", "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "stdout: No space left on device\n");
}

TEST(ZonelistAddress, ParsesBothFormsInEitherBase) {
    struct Case {
        const char *text;
        // In the table, "1.2.3" is net 1*256+2 = 258, "1..2" is 256 and ".5" is net 0, so an empty
        // part counts as zero. "012.3" gives 12, so a leading zero does not select octal.
        int net, node; // -1: invalid
    } cases[] = {
        {"1.2", 1, 2},       {"0x1.2", 1, 2},     {"0X10.ff", 16, 255}, {"a.b", 10, 11},   {"65535.255", 65535, 255},
        {"1.2.3", 258, 3},   {"0.1.2", 1, 2},     {"1..2", 256, 2},     {"012.3", 12, 3}, {".5", 0, 5},
        {"12", -1, 0},       {"1.2.3.4", -1, 0},  {"256.1.1", -1, 0},   {"65536.1", -1, 0}, {"1.256", -1, 0},
        {"1.2.256", -1, 0},  {"1.2x", -1, 0},     {"g.1", -1, 0},       {"1.a", -1, 0},    {"\xC3\xA9.1", -1, 0},
        {"99999999999999999999.1", -1, 0},
    };
    for (const Case &c : cases) {
        // Zero-initialised, so a field the parser leaves unset reads as zero.
        atalk_addr addr{};
        const int ok = at_parse_addr(c.text, &addr);
        if (c.net < 0) {
            EXPECT_EQ(ok, 0) << c.text;
            continue;
        }
        ASSERT_EQ(ok, 1) << c.text;
        // The net is stored in network byte order.
        EXPECT_EQ(ntohs(addr.s_net), c.net) << c.text;
        EXPECT_EQ(addr.s_node, c.node) << c.text;
    }
}

TEST(ZonelistReply, PrintsOnlyNamesWhollyInsideTheReply) {
    struct Case {
        std::string reply;
        int printed;
        bool last;
        std::string out;
    };
    // Takes the literal's full size minus only its own terminator, so embedded NUL bytes such as
    // the zero count bytes stay in the reply; constructing from a char pointer alone would stop at
    // the first NUL.
    auto bytes = [](const auto &literal) { return std::string(literal, sizeof literal - 1); };
    // More lines than one write of the printer holds (4096 bytes).
    auto many = [] {
        // A header with the last flag 0x01 and a big-endian count of 0x03E8 = 1000, followed by
        // 1000 length-prefixed names.
        Case c{std::string("\x01\x00\x03\xE8", 4), 1000, true, ""};
        for (const std::string &zone : NumberedZones(1000)) {
            c.reply += static_cast<char>(zone.size()) + zone;
            c.out += zone + "\n";
        }
        return c;
    };
    // In these cases, byte 0 is the last flag and bytes 2–3 are the big-endian count. The flag is
    // still read from a two-byte reply that is too short for a count, while an empty reply leaves
    // it false. Names are printed only while their length byte and text lie inside the reply,
    // whatever the count says.
    const Case cases[] = {
        {bytes("\x01\x00\x00\x02\x03" "abc\x02" "de"), 2, true, "abc\nde\n"},
        {bytes("\x00\x00\x00\x05\x03" "abc\x02" "de"), 2, false, "abc\nde\n"}, // count claims more
        {bytes("\x00\x00\x00\x02\x03" "abc\x09" "de"), 1, false, "abc\n"},     // last name runs past
        {bytes("\x01\x00\x00\x00"), 0, true, ""},
        {bytes("\x01\x00"), 0, true, ""}, // too short for a count
        {std::string(), 0, false, ""},
        {bytes("\x00\x00\x00\x01\x00"), 1, false, "\n"}, // an empty name
        many(),
    };
    for (const Case &c : cases) {
        char *text = nullptr;
        size_t size = 0;
        // open_memstream updates text and size only on flush or close, which is why the stream is
        // closed before they are read.
        FILE *out = open_memstream(&text, &size);
        // Preset to the opposite of the expected value, so the check shows the function actually
        // wrote the flag.
        bool last = !c.last;
        EXPECT_EQ(ZonelistPrintReply(c.reply.data(), c.reply.size(), out, &last), c.printed);
        std::fclose(out);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(std::string(text, size), c.out);
        std::free(text);
    }
}

} // namespace
