// The event log under random writes: thousands of records of random sizes,
// some close to the largest that fits, into small logs. After every write
// the file is no larger than its maximum, its header describes whole records
// only, and those are the newest records written, in order, with their
// fields. Two processes writing one log at once lose nothing.
#include "eventlog_support.h"

#include <random>
#include <sys/wait.h>

namespace {

using namespace eventlogtest;

#ifdef VEXA_SANITIZE
constexpr int kWrites = 400;
#else
constexpr int kWrites = 2500;
#endif

struct Written {
    uint32_t event;
    uint16_t level;
    std::string id, filler;
};

class EventLogProperty : public ::testing::TestWithParam<long> {
protected:
    void SetUp() override {
        unlink(kConnLog);
        setenv("USERNAME", "prop", 1);
    }
};

TEST_P(EventLogProperty, HeaderAndRecordsStaySoundAfterEveryWrite) {
    const long maxSize = GetParam();
    WriteConf(0, maxSize);
    std::mt19937 random(static_cast<uint32_t>(maxSize));
    const size_t fixed = RecordSize("", "", "sdk_eventlog_property_test", "prop");
    std::vector<Written> written;
    for (int i = 0; i < kWrites; ++i) {
        Written w{static_cast<uint32_t>(random()), static_cast<uint16_t>(random()), std::to_string(i), ""};
        // The largest record that fits is maxSize - 18; one write in five is
        // within eight bytes of it, the others are spread below.
        const size_t largest = static_cast<size_t>(maxSize) - 18 - fixed - w.id.size();
        const size_t fill = random() % 5 == 0 ? largest - random() % std::min<size_t>(8, largest + 1)
                                              : random() % (largest + 1);
        w.filler.assign(fill, static_cast<char>('a' + i % 26));
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, w.level, w.event, w.id.c_str(), w.filler.c_str(), nullptr, nullptr), 0)
            << "write " << i;
        written.push_back(w);

        ASSERT_LE(FileSize(kConnLog), maxSize) << "write " << i;
        eventlog::Log log;
        std::string error;
        ASSERT_TRUE(eventlog::ParseLog(boardtest::ReadFile(kConnLog), &log, &error)) << "write " << i << ": " << error;
        ASSERT_FALSE(log.records.empty());
        ASSERT_LE(log.records.size(), written.size());
        // The newest records, in order, the last one just written.
        const size_t first = written.size() - log.records.size();
        for (size_t k = 0; k < log.records.size(); ++k) {
            const eventlog::Record &r = log.records[k];
            const Written &want = written[first + k];
            ASSERT_EQ(r.texts[2], want.id) << "write " << i;
            ASSERT_EQ(r.event, want.event);
            ASSERT_EQ(r.level, want.level);
            ASSERT_EQ(r.texts[3], want.filler.empty() ? " " : want.filler);
            ASSERT_EQ(r.texts[1], "prop");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EventLogProperty, ::testing::Values(160, 300, 1024, 4096));

TEST(EventLogConcurrency, TwoWritersLoseNoRecord) {
    unlink(kConnLog);
    WriteConf(0, 1 << 20);
    constexpr int kEach = 300;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        if (writers[w] == 0) {
            const std::string name(1, static_cast<char>('A' + w));
            for (int i = 0; i < kEach; ++i) {
                const std::string id = name + std::to_string(i);
                if (VEXALogSet(VEXALOG_CLASS_CONN, 1, i, id.c_str(), name.c_str(), nullptr, nullptr) != 0) _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const eventlog::Log log = ReadLog(kConnLog);
    ASSERT_EQ(log.records.size(), 2u * kEach);
    int next[2] = {0, 0};
    for (const eventlog::Record &r : log.records) {
        const int w = r.texts[3] == "A" ? 0 : 1;
        EXPECT_EQ(r.texts[2], r.texts[3] + std::to_string(next[w]));
        ++next[w];
    }
    EXPECT_EQ(next[0], kEach);
    EXPECT_EQ(next[1], kEach);
}

} // namespace
